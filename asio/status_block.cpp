/*
 * Mirrors the driver's state into a shared block for the control panel and reads the panel's
 * settings and requests back from it. Claim writes this driver's class into the block, and the
 * calls that test IsOwned do nothing until the owner matches. A publishing method stores its
 * fields one by one and then raises the changed flag. Settings loaded from elsewhere pass through
 * the same block and need it only to be valid, not owned.
 */
#include "asio/status_block.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "common/buffer_lengths.h"
#include "common/rates.h"
#include "platform/locks.h"

namespace orvi {

namespace {

// Copies the identifier's bytes unchanged into the block's owner type, so that owners compare with
// ==. The assertion stops the build if the two sizes ever differ.
SharedStatusBlock::Owner GuidWords(const GUID& guid) {
  SharedStatusBlock::Owner words;
  static_assert(sizeof words == sizeof guid);
  std::memcpy(words.data(), &guid, sizeof guid);
  return words;
}

using B = DriverStatusBlock;

}  // namespace

uint32_t ClampBufferSizeSetting(uint32_t setting) {
  // Zero is taken out first because the clamp could turn it into a real length, and it must go on
  // meaning the default.
  if (setting == 0) return 0;
  return std::clamp(setting, kMinBufferSizeSetting, kMaxBufferSizeSetting);
}

CStatusBlock::CStatusBlock(const GUID& clsid, std::string product)
    : m_clsid(clsid), m_name(StatusBlockName(product)) {}

// False has two meanings, no usable mapping or one that existed already; HasView and IsValid tell
// them apart.
bool CStatusBlock::OpenOrCreate() { return m_block.OpenOrCreate(m_name) && m_block.Created(); }

bool CStatusBlock::IsValid() const { return m_block.Valid(); }

bool CStatusBlock::IsOwned() const { return IsValid() && m_block.LoadOwner() == GuidWords(m_clsid); }

// Called after the values are stored. The panel clears this flag before it looks at the block, so
// a flag raised first could be cleared too early and the new values go unnoticed.
void CStatusBlock::Changed() { m_block.Store(&B::dwChanged, 1); }

bool CStatusBlock::Claim() {
  // An all-zero owner means unclaimed. If this same class already owns the block the claim fails
  // too, yet IsOwned holds and this object can still publish.
  if (!IsValid() || m_block.LoadOwner() != SharedStatusBlock::Owner{}) return false;
  m_block.Store(&B::dwState, kDriverLoaded);
  m_block.StoreOwner(GuidWords(m_clsid));
  Changed();
  return true;
}

void CStatusBlock::Release() {
  if (!IsOwned()) return;
  m_block.Store(&B::dwState, kDriverUnload);
  // From here on IsOwned is false, so the state has to be stored before the owner is cleared.
  m_block.StoreOwner({});
  Changed();
}

void CStatusBlock::PublishDeviceName(const char* name) {
  if (!IsOwned() || !name) return;
  m_block.StoreDeviceName(name);
  Changed();
}

void CStatusBlock::PublishFormat(uint32_t bufferSize, uint32_t sampleRate, uint32_t bitsPerSample) {
  if (!IsOwned()) return;
  m_block.Store(&B::dwBufferSize, bufferSize);
  m_block.Store(&B::dwSampleRate, sampleRate);
  m_block.Store(&B::dwBitsPerSample, bitsPerSample);
  Changed();
}

void CStatusBlock::PublishInitialized(uint32_t supportedBits, uint32_t supportedRates) {
  if (!IsOwned()) return;
  m_block.Store(&B::dwState, kDriverInitialized);
  // Keeps the low four bits: 0x1F is published as 0x0F.
  m_block.Store(&B::dwSupportedBits, supportedBits & 0x0F);
  m_block.Store(&B::dwSupportedRates, supportedRates);
  Changed();
}

void CStatusBlock::PublishSampleRate(uint32_t sampleRate) {
  if (!IsValid()) return;
  m_block.Store(&B::dwSampleRate, sampleRate);
  Changed();
}

void CStatusBlock::PublishDsdContainer() {
  if (!IsValid()) return;
  m_block.Store(&B::dwBitsPerSample, 32);
  Changed();
}

void CStatusBlock::PublishBuffersCreated(uint32_t bufferSize, uint32_t asioRate) {
  if (!IsOwned()) return;
  // Only an exact match with a listed rate counts as DSD. A buffer of 4096 samples is then
  // published as 128 frames; CreateBuffers refuses sizes that are no multiple of 32 at such a
  // rate, so the division is exact.
  const auto dsd = std::find(kDsdRates.begin(), kDsdRates.end(), asioRate);
  const bool isDsd = dsd != kDsdRates.end();
  m_block.Store(&B::dwState, kDriverPrepared);
  // In DSD mode every 32 DSD samples travel as one 32-bit carrier frame.
  m_block.Store(&B::dwBufferSize, isDsd ? bufferSize / 32 : bufferSize);
  m_block.Store(&B::dwDsdStream, isDsd ? 1 : 0);
  // At kDsdRates[0] neither this flag nor the next is set, and dwDsdStream alone with dwNativeDsd
  // marks the stream.
  m_block.Store(&B::dwDsd128, isDsd && asioRate == kDsdRates[1] ? 1 : 0);
  m_block.Store(&B::dwDsd256, isDsd && asioRate == kDsdRates[2] ? 1 : 0);
  m_block.Store(&B::dwNativeDsd, isDsd ? 1 : 0);
  Changed();
}

void CStatusBlock::PublishState(DriverState state) {
  if (!IsOwned()) return;
  m_block.Store(&B::dwState, state);
  Changed();
}

void CStatusBlock::PublishBuffersDisposed() {
  if (!IsOwned()) return;
  m_block.Store(&B::dwState, kDriverInitialized);
  m_block.Store(&B::dwDsdStream, 0);
  m_block.Store(&B::dwDsd128, 0);
  m_block.Store(&B::dwNativeDsd, 0);
  Changed();
}

bool CStatusBlock::PublishDop(bool detected) {
  if (!IsOwned()) return false;
  bool changed = false;
  // Stores only a differing value, so that tests repeated during streaming with the same outcome
  // do not raise the changed flag. With no stream shown and a rate of 176400, a first detection
  // sets dwDsdStream and returns true; a second one returns false.
  auto set = [&](SharedStatusBlock::Field field, uint32_t value) {
    if (m_block.Load(field) == value) return;
    m_block.Store(field, value);
    changed = true;
  };
  if (detected) {
    if (m_block.Load(&B::dwDsdStream) == 0) set(&B::dwDsdStream, 1);
    set(&B::dwDsd128, m_block.Load(&B::dwSampleRate) == 352800 ? 1 : 0);
  } else if (m_block.Load(&B::dwDsdStream) == 1) {
    set(&B::dwDsdStream, 0);
    set(&B::dwDsd128, 0);
  }
  if (changed) Changed();
  return changed;
}

uint32_t CStatusBlock::SupportedBits() const { return IsValid() ? m_block.Load(&B::dwSupportedBits) : 0; }

bool CStatusBlock::NativeDsd() const { return IsValid() && m_block.Load(&B::dwNativeDsd) != 0; }

void CStatusBlock::KeepForProcess() const {
  if (!m_block.Mapped()) return;
  // One handle per block name is enough; it is never closed.
  static SRWLOCK lock = SRWLOCK_INIT;
  static std::set<std::string> kept;
  // The set is shared by all objects in the process, so the lookup and the insertion must happen
  // under one lock.
  ExclusiveLock guard(lock);
  if (kept.count(m_name)) return;
  HANDLE copy = nullptr;
  // The mapping object lives as long as a handle to it is open, so this extra handle outlasts the
  // one m_block holds.
  if (DuplicateHandle(GetCurrentProcess(), m_block.Mapping(), GetCurrentProcess(), &copy, 0, FALSE,
                      DUPLICATE_SAME_ACCESS)) {
    // Recorded only on success, so a failed duplication is tried again at the next call.
    kept.insert(m_name);
  }
}

void CStatusBlock::RequestShowPanel() {
  if (!IsValid()) return;
  // The panel clears dwChanged before it looks at dwShowPanel, so the request
  // must be in place first.
  m_block.Store(&B::dwShowPanel, 1);
  Changed();
}

bool CStatusBlock::TakeResetRequest() {
  if (!IsOwned()) return false;
  // The streaming loop polls this on its passes, and the plain load spares a write to shared
  // memory when nothing is pending.
  if (m_block.Load(&B::dwResetRequest) == 0) return false;
  // Exchange, so that a request made again meanwhile is not lost unseen.
  return m_block.Exchange(&B::dwResetRequest, 0) != 0;
}

bool CStatusBlock::ReadPanelSettings(uint32_t& bufferSize, uint32_t& bits) const {
  // On false both outputs keep the caller's values. On true they are usable as they stand: a
  // stored depth of 20, for example, comes back as 0.
  if (!IsOwned()) return false;
  bufferSize = ClampBufferSizeSetting(m_block.Load(&B::dwBufferSizeSetting));
  const uint32_t b = m_block.Load(&B::dwBitsSetting);
  bits = (b == 16 || b == 24 || b == 32) ? b : 0;
  return true;
}

bool CStatusBlock::NeedsSettings() const { return IsValid() && m_block.Load(&B::dwSettingsLoaded) == 0; }

void CStatusBlock::StoreLoadedSettings(const BlockSettings& settings) {
  if (!IsValid()) return;
  m_block.Store(&B::dwBufferSizeSetting, settings.bufferSize);
  m_block.Store(&B::dwBitsSetting, settings.bits);
  m_block.Store(&B::dwSupportedRates, settings.supportedRates);
  m_block.Store(&B::dwSupportedBits, settings.supportedBits);
  // Stored after the four values, because ReadLoadedSettings takes this mark as the sign that they
  // are there.
  m_block.Store(&B::dwSettingsLoaded, 1);
  Changed();
}

bool CStatusBlock::ReadLoadedSettings(BlockSettings& settings) const {
  // Exactly 1 is required, while NeedsSettings looks for 0; with another value the block is
  // neither loaded nor read back.
  if (!IsValid() || m_block.Load(&B::dwSettingsLoaded) != 1) return false;
  // Returned as stored, without the clamping and depth check of ReadPanelSettings.
  settings.bufferSize = m_block.Load(&B::dwBufferSizeSetting);
  settings.bits = m_block.Load(&B::dwBitsSetting);
  settings.supportedRates = m_block.Load(&B::dwSupportedRates);
  settings.supportedBits = m_block.Load(&B::dwSupportedBits);
  return true;
}

}  // namespace orvi
