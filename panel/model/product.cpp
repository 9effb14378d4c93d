/*
 * Builds each name afresh from one stored identifier, so a name taken before SetId keeps the old
 * one.
 */
#include "panel/model/product.h"

#include "common/panel_title.h"
#include "status_block/layout.h"

namespace orvi::panel {
namespace {

// Constructed on the first call, so it is ready even for another file's static initialiser.
std::string& StoredId() {
  static std::string id = ORVI_PRODUCT;
  return id;
}

}  // namespace

const std::string& Product::Id() { return StoredId(); }

void Product::SetId(std::string id) { StoredId() = std::move(id); }

std::string Product::WindowTitle() { return PanelWindowTitle(Id()); }

std::string Product::StatusBlockName() { return Id() + std::string(kStatusBlockNameSuffix); }

std::string Product::SwitchKey() { return "SOFTWARE\\Orvi\\" + Id(); }

std::string Product::SwitchKeyWow64() { return "SOFTWARE\\Wow6432Node\\Orvi\\" + Id(); }

}  // namespace orvi::panel
