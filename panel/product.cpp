#include "panel/product.h"

#include <cctype>

#include "common/status_block.h"

namespace orvi::panel {
namespace {

std::string& StoredId() {
  static std::string id = "OrviQ71";
  return id;
}

}  // namespace

const std::string& Product::Id() { return StoredId(); }

void Product::SetId(std::string id) { StoredId() = std::move(id); }

std::string Product::WindowTitle() {
  // The brand, then the model: its letter, a dash and the rest.
  const std::string& id = Id();
  constexpr std::string_view kBrand = "Orvi";
  const std::string model = id.compare(0, kBrand.size(), kBrand) == 0 ? id.substr(kBrand.size()) : id;
  std::string title(kBrand);
  title += ' ';
  if (model.size() > 1 && std::isalpha(static_cast<unsigned char>(model[0]))) {
    title += model[0];
    title += '-';
    title += std::string_view(model).substr(1);
  } else {
    title += model;
  }
  return title + " Audio Control Panel";
}

std::string Product::StatusBlockName() { return Id() + std::string(kStatusBlockNameSuffix); }

std::string Product::SwitchKey() { return "SOFTWARE\\Orvi\\" + Id(); }

std::string Product::SwitchKeyWow64() { return "SOFTWARE\\Wow6432Node\\Orvi\\" + Id(); }

}  // namespace orvi::panel
