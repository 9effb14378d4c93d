#pragma once
// The control panel's window title, formed from a product identifier: the
// panel sets it, the driver looks the running panel up by it.
#include <cctype>
#include <string>
#include <string_view>

namespace orvi {

// "OrviQ72" -> "Orvi Q-72 Audio Control Panel": the brand, then the model as
// its letter, a dash and the rest.
inline std::string PanelWindowTitle(std::string_view product) {
  constexpr std::string_view kBrand = "Orvi";
  const std::string_view model = product.substr(0, kBrand.size()) == kBrand ? product.substr(kBrand.size()) : product;
  std::string title(kBrand);
  title += ' ';
  if (model.size() > 1 && std::isalpha(static_cast<unsigned char>(model[0]))) {
    title += model[0];
    title += '-';
    title += model.substr(1);
  } else {
    title += model;
  }
  title += " Audio Control Panel";
  return title;
}

}  // namespace orvi
