#include "panel/model/status_block_client.h"

#include <algorithm>
#include <cstring>

#include "common/buffer_lengths.h"
#include "panel/model/product.h"
#include "platform/registry_key.h"
#include "platform/shared_block.h"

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
      return 0;
  }
}

}  // namespace

bool StatusBlockClient::Attach() {
  if (m_block) return true;
  SharedBlock block;
  if (!OpenOrCreateSharedBlock(Product::StatusBlockName(), kStatusBlockSize, block)) return false;
  m_map = std::move(block.map);
  m_view = std::move(block.view);
  m_block = m_view.as<DriverStatusBlock>();
  if (block.created) {
    std::memset(m_block, 0, kStatusBlockSize);
    m_block->dwMagic = kStatusBlockMagic;
    LoadSettings();
  }
  return true;
}

void StatusBlockClient::Detach() {
  m_block = nullptr;
  m_view.reset();
  m_map.reset();
}

DriverStatusBlock* StatusBlockClient::Block() const {
  return m_block && m_block->dwMagic == kStatusBlockMagic ? m_block : nullptr;
}

void StatusBlockClient::LoadSettings() {
  DriverStatusBlock* b = Block();
  if (!b || b->dwSettingsLoaded != 0) return;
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
  b->dwBufferSizeSetting = s.bufferSize;
  b->dwBitsSetting = s.bits;
  b->dwSupportedRates = s.supportedRates;
  b->dwSupportedBits = s.supportedBits;
  b->dwSettingsLoaded = 1;
}

// Written when the user changes one, so nothing is lost however the panel
// ends; a panel that merely showed the block leaves the saved settings as the
// driver and other panels left them.
void StatusBlockClient::SaveSettings() {
  DriverStatusBlock* b = Block();
  if (!b || !b->dwSettingsLoaded) return;
  RegistryKey asio = RegistryKey::Create(HKEY_CURRENT_USER, kAsioKey, KEY_ALL_ACCESS);
  if (!asio) return;
  RegistryKey product = RegistryKey::Create(asio.get(), Product::SettingsSubkey().c_str(), KEY_ALL_ACCESS);
  if (!product) return;
  const DWORD buffer = b->dwBufferSizeSetting;
  const DWORD bits = b->dwBitsSetting;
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
  DriverStatusBlock* b = Block();
  if (!b || !Lists(ms)) return false;
  const uint32_t setting = BufferLength::FromMs(ms).tenthsMs;
  if (b->dwBufferSizeSetting != setting) {
    b->dwBufferSizeSetting = setting;
    SaveSettings();
  }
  return true;
}

bool StatusBlockClient::SetBits(uint32_t bits) {
  DriverStatusBlock* b = Block();
  if (!b || !Supports(*b, bits)) return false;
  if (b->dwBitsSetting != bits) {
    b->dwBitsSetting = bits;
    SaveSettings();
  }
  return true;
}

void StatusBlockClient::RequestReset() {
  if (DriverStatusBlock* b = Block()) b->dwResetRequest = 1;
}

// Taken from any block mapped, with the magic or not, as the driver would.
DriverRequest StatusBlockClient::TakeRequest() {
  DriverStatusBlock* b = m_block;
  if (!b || !b->dwChanged) return DriverRequest::kNone;
  b->dwChanged = 0;
  if (!b->dwShowPanel) return DriverRequest::kRefresh;
  b->dwShowPanel = 0;
  return DriverRequest::kShowPanel;
}

}  // namespace orvi::panel
