/*
 * Maps the block shared with the driver, fills it from the registry when this side created it, and
 * carries the user's buffer length and bit depth to both. Attach comes first: without a valid
 * block the setters return false and change nothing. A changed setting goes into the block, and
 * SaveSettings then copies it from there to the registry. In the other direction, TakeRequest
 * consumes the flags raised in the block.
 */
#include "panel/model/status_block_client.h"

#include <algorithm>
#include <cstring>

#include "common/buffer_lengths.h"
#include "panel/model/product.h"
#include "platform/registry_key.h"

namespace orvi::panel {
namespace {

constexpr char kAsioKey[] = "Software\\ASIO";

// A setting of exactly 4 bytes; false, `*value` untouched, for any other.
bool ReadSetting(HKEY key, const char* name, uint32_t* value) {
  uint32_t data = 0;
  DWORD size = 0;
  if (!ReadRegistryDword(key, name, &data, &size) || size != sizeof(DWORD)) return false;
  *value = data;
  return true;
}

uint32_t SupportedBit(uint32_t bits) {
  switch (bits) {
    case 16:
      return kSupportedBits16;
    case 24:
      return kSupportedBits24;
    case 32:
      return kSupportedBits32;
    default:
      // No bit at all, so Supports fails for any other depth, whatever the mask holds.
      return 0;
  }
}

}  // namespace

using B = DriverStatusBlock;

bool StatusBlockClient::Attach() {
  if (m_block.Mapped()) return true;
  if (!m_block.OpenOrCreate(Product::StatusBlockName())) return false;
  // A block that already existed keeps its values; only a newly created one is filled from the
  // registry.
  if (m_block.Created()) LoadSettings();
  return true;
}

void StatusBlockClient::Detach() { m_block.Close(); }

void StatusBlockClient::LoadSettings() {
  if (!m_block.Valid() || m_block.Load(&B::dwSettingsLoaded) != 0) return;
  BlockSettings s;  // each value the registry does not hold keeps its default
  RegistryKey asio = RegistryKey::Open(HKEY_CURRENT_USER, kAsioKey, KEY_ALL_ACCESS);
  RegistryKey product;
  if (asio) product = RegistryKey::Open(asio.get(), Product::SettingsSubkey().c_str(), KEY_ALL_ACCESS);
  if (product) {
    ReadSetting(product.get(), "BufferSize", &s.bufferSize);
    ReadSetting(product.get(), "BitsPerSample", &s.bits);
    ReadSetting(product.get(), "SupportSampleRate", &s.supportedRates);
    ReadSetting(product.get(), "SupporBitsPerSample", &s.supportedBits);
  }
  m_block.Store(&B::dwBufferSizeSetting, s.bufferSize);
  m_block.Store(&B::dwBitsSetting, s.bits);
  m_block.Store(&B::dwSupportedRates, s.supportedRates);
  m_block.Store(&B::dwSupportedBits, s.supportedBits);
  // Stored last, because SaveSettings writes nothing while this is zero, which keeps values not
  // yet loaded out of the registry.
  m_block.Store(&B::dwSettingsLoaded, 1);
}

// Written when the user changes one, so nothing is lost however the panel
// ends; a panel that merely showed the block leaves the saved settings as the
// driver and other panels left them.
void StatusBlockClient::SaveSettings() {
  if (!m_block.Valid() || !m_block.Load(&B::dwSettingsLoaded)) return;
  RegistryKey asio = RegistryKey::Create(HKEY_CURRENT_USER, kAsioKey, KEY_ALL_ACCESS);
  if (!asio) return;
  RegistryKey product = RegistryKey::Create(asio.get(), Product::SettingsSubkey().c_str(), KEY_ALL_ACCESS);
  if (!product) return;
  // Only the two values the setters change are written back; the supported rates and depths are
  // read from the registry and never saved.
  const DWORD buffer = m_block.Load(&B::dwBufferSizeSetting);
  const DWORD bits = m_block.Load(&B::dwBitsSetting);
  RegSetValueExA(product.get(), "BufferSize", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&buffer), sizeof buffer);
  RegSetValueExA(product.get(), "BitsPerSample", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&bits), sizeof bits);
}

bool StatusBlockClient::Supports(const DriverStatusBlock& block, uint32_t bits) {
  return (block.dwSupportedBits & SupportedBit(bits)) != 0;
}

bool StatusBlockClient::Lists(uint32_t bufferMs) {
  return std::find(kBufferLengthsMs.begin(), kBufferLengthsMs.end(), bufferMs) != kBufferLengthsMs.end();
}

bool StatusBlockClient::SetBufferMs(uint32_t ms) {
  if (!m_block.Valid() || !Lists(ms)) return false;
  // The block counts in tenths of a millisecond, so a length of 10 ms is held as 100.
  const uint32_t setting = BufferLength::FromMs(ms).tenthsMs;
  if (m_block.Load(&B::dwBufferSizeSetting) != setting) {
    m_block.Store(&B::dwBufferSizeSetting, setting);
    SaveSettings();
  }
  return true;
}

bool StatusBlockClient::SetBits(uint32_t bits) {
  const std::optional<DriverStatusBlock> block = Read();
  if (!block || !Supports(*block, bits)) return false;
  // Choosing the depth already set still succeeds, but skips the registry write.
  if (block->dwBitsSetting != bits) {
    m_block.Store(&B::dwBitsSetting, bits);
    SaveSettings();
  }
  return true;
}

// Mends the block alone: a depth of 20, say, becomes 16, while the registry keeps its value until
// the next SaveSettings.
void StatusBlockClient::MendBits() {
  if (!m_block.Valid()) return;
  const uint32_t bits = m_block.Load(&B::dwBitsSetting);
  if (bits != 16 && bits != 24 && bits != 32) m_block.Store(&B::dwBitsSetting, 16);
}

void StatusBlockClient::RequestReset() {
  if (m_block.Valid()) m_block.Store(&B::dwResetRequest, 1);
}

// Taken from any block mapped, with the magic or not, as the driver would.
DriverRequest StatusBlockClient::TakeRequest() {
  if (!m_block.Mapped() || !m_block.Load(&B::dwChanged)) return DriverRequest::kNone;
  // Cleared before the rest is read, so a change flagged from here on stays set for the next call.
  m_block.Store(&B::dwChanged, 0);
  // Looked at only once dwChanged was set; dwShowPanel on its own yields kNone and stays as it is.
  if (!m_block.Load(&B::dwShowPanel)) return DriverRequest::kRefresh;
  m_block.Store(&B::dwShowPanel, 0);
  return DriverRequest::kShowPanel;
}

}  // namespace orvi::panel
