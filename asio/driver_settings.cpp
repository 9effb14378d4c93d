/*
 * Moves the driver's settings between the per-user registry key and memory. Load hands the carrier
 * rate to the caller and the other four values to the status block, and Save takes the same route
 * back. The block's own record of whether its settings were loaded decides if those four take part
 * in either direction. The object holds just the product name and opens its keys afresh in each
 * call.
 */
#include "asio/driver_settings.h"

#include <cstring>

#include "asio/module.h"
#include "platform/registry_key.h"

namespace orvi {

namespace {

constexpr char kSampleRate[] = "SampleRate";
constexpr char kBufferSize[] = "BufferSize";
constexpr char kBitsPerSample[] = "BitsPerSample";
constexpr char kSupportSampleRate[] = "SupportSampleRate";
// Load and Save share this spelling; changing it would leave values already stored under it
// unread.
constexpr char kSupportBitsPerSample[] = "SupporBitsPerSample";
constexpr char kPanelFolder[] = "ASIOCPL";
constexpr DWORD kPanelFolderMax = 260;

// The value under `name` read as a little-endian word, whatever its type, when
// it holds at most 4 bytes (shorter ones are zero-extended); `fallback` when it
// is missing or longer.
void ReadDword(HKEY key, const char* name, uint32_t& value, uint32_t fallback) {
  if (!ReadRegistryDword(key, name, &value)) value = fallback;
}

void WriteDword(HKEY key, const char* name, uint32_t value) {
  const DWORD data = value;
  RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data);
}

}  // namespace

CDriverSettings::CDriverSettings(std::string product) : m_product(std::move(product)) {}

// Both keys are opened before either argument is written, so a false return leaves them untouched.
bool CDriverSettings::Load(CStatusBlock& block, uint32_t& carrierRate) const {
  RegistryKey asio = RegistryKey::Open(HKEY_CURRENT_USER, "Software\\ASIO", KEY_ALL_ACCESS);
  if (!asio) return false;
  RegistryKey key = RegistryKey::Open(asio.get(), m_product.c_str(), KEY_ALL_ACCESS);
  if (!key) return false;

  ReadDword(key.get(), kSampleRate, carrierRate, kDefaultSampleRate);
  // A block that already has its settings keeps them; reading again would overwrite changes made
  // there since.
  if (block.NeedsSettings()) {
    const BlockSettings defaults;
    BlockSettings loaded;
    ReadDword(key.get(), kBufferSize, loaded.bufferSize, defaults.bufferSize);
    ReadDword(key.get(), kBitsPerSample, loaded.bits, defaults.bits);
    ReadDword(key.get(), kSupportSampleRate, loaded.supportedRates, defaults.supportedRates);
    ReadDword(key.get(), kSupportBitsPerSample, loaded.supportedBits, defaults.supportedBits);
    block.StoreLoadedSettings(loaded);
  }
  return true;
}

bool CDriverSettings::Save(const CStatusBlock& block, uint32_t carrierRate) const {
  RegistryKey asio = RegistryKey::Create(HKEY_CURRENT_USER, "Software\\ASIO", KEY_ALL_ACCESS);
  if (!asio) return false;
  RegistryKey key = RegistryKey::Create(asio.get(), m_product.c_str(), KEY_ALL_ACCESS);
  if (!key) return false;

  // A rate the object never loaded nor set is not one to keep.
  if (carrierRate != 0) WriteDword(key.get(), kSampleRate, carrierRate);
  BlockSettings settings;
  // Without loaded settings in the block, the four stored values stay as they are instead of being
  // replaced by defaults.
  if (block.ReadLoadedSettings(settings)) {
    WriteDword(key.get(), kBufferSize, settings.bufferSize);
    WriteDword(key.get(), kBitsPerSample, settings.bits);
    WriteDword(key.get(), kSupportSampleRate, settings.supportedRates);
    WriteDword(key.get(), kSupportBitsPerSample, settings.supportedBits);
  }
  return true;
}

std::string CDriverSettings::PanelFolderSetting() const {
  RegistryKey key = RegistryKey::Open(HKEY_CURRENT_USER, KeyPath().c_str(), KEY_QUERY_VALUE);
  if (!key) return {};
  char folder[kPanelFolderMax] = {};
  DWORD type = 0;
  // Goes in as the buffer's capacity and comes back as the bytes stored; a longer value makes the
  // query fail, so no truncated path is used.
  DWORD size = sizeof folder;
  if (RegQueryValueExA(key.get(), kPanelFolder, nullptr, &type, reinterpret_cast<BYTE*>(folder), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ || size > sizeof folder) {
    return {};
  }
  // The stored string need not end with a NUL.
  return std::string(folder, strnlen(folder, size));
}

std::string CDriverSettings::PanelProgramPath() const {
  std::string folder = PanelFolderSetting();
  if (folder.empty()) folder = ModuleFolder();
  if (folder.empty()) return {};
  // No separator is inserted, so the folder must end in its own backslash: "C:\Audio\" with
  // product "X" gives "C:\Audio\XACPL.exe".
  return folder + m_product + "ACPL.exe";
}

}  // namespace orvi
