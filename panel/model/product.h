#pragma once
// The product identifier the panel carries, and the names formed from it: its
// window title, the driver's status block it meets, and its registry keys. A
// panel meets only a driver built with the same identifier. The program sets
// it once at start from its build setting; tests give each run its own.
#include <string>

namespace orvi::panel {

class Product {
 public:
  static const std::string& Id();
  static void SetId(std::string id);

  // "OrviQ72" -> "Orvi Q-72 Audio Control Panel".
  static std::string WindowTitle();
  // The driver's status block, "<id>_20130107".
  static std::string StatusBlockName();
  // Page switches under HKEY_LOCAL_MACHINE, and their 32-bit view.
  static std::string SwitchKey();
  static std::string SwitchKeyWow64();
  // The driver's settings under HKEY_CURRENT_USER\Software\ASIO.
  static const std::string& SettingsSubkey() { return Id(); }
};

}  // namespace orvi::panel
