#include "panel/model/volume_keys.h"

#include "ks/hid_device.h"
#include "panel/model/device_status.h"
#include "panel/model/messages.h"

namespace orvi::panel {
namespace {

void WriteKey(bool up, uint16_t vid, uint16_t pid, bool pressed) {
  HidDevice device;
  USHORT inputLength = 0, outputLength = 0;
  if (!OpenHidDevice(&device, vid, pid, &inputLength, &outputLength)) return;
  if (up) {
    WriteVolumeUpReport(device, pressed);
  } else {
    WriteVolumeDownReport(device, pressed);
  }
  CloseHidDevice(&device);
}

}  // namespace

VolumeKeys::VolumeKeys(HWND owner) : m_owner(owner), m_thread([this] { Run(); }) {}

VolumeKeys::~VolumeKeys() {
  {
    ExclusiveLock hold(m_lock);
    m_ending = true;
    m_waiting.clear();
  }
  WakeAllConditionVariable(&m_changed);
  m_thread.join();
}

bool VolumeKeys::Press(bool up, uint16_t vid, uint16_t pid, LPARAM ticket) {
  {
    ExclusiveLock hold(m_lock);
    if (m_ending || m_waiting.size() >= kMaxWaiting) return false;
    m_waiting.push_back({up, vid, pid, ticket});
  }
  WakeAllConditionVariable(&m_changed);
  return true;
}

size_t VolumeKeys::Pending() const {
  SharedLock hold(m_lock);
  return m_waiting.size() + (m_holding ? 1 : 0);
}

void VolumeKeys::Run() {
  ExclusiveLock lock(m_lock);
  for (;;) {
    while (!m_ending && m_waiting.empty()) SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
    if (m_ending) return;
    const Queued press = m_waiting.front();
    m_waiting.pop_front();
    m_holding = true;
    Hold(press, lock);
    m_holding = false;
  }
}

// Writes the press, waits out the hold (cut short when the object ends, so
// that its end waits for no hold), writes the release. The reports are written
// with the lock let go.
void VolumeKeys::Hold(const Queued& press, ExclusiveLock& lock) {
  const WPARAM key = press.up ? 1 : 0;
  lock.unlock();
  WriteKey(press.up, press.vid, press.pid, true);
  PostMessageA(m_owner, WMU_VOLUME_KEY, key, kKeyDown);
  lock.lock();
  const ULONGLONG until = GetTickCount64() + kHoldMs;
  for (ULONGLONG now = GetTickCount64(); !m_ending && now < until; now = GetTickCount64()) {
    SleepConditionVariableSRW(&m_changed, &m_lock, static_cast<DWORD>(until - now), 0);
  }
  lock.unlock();
  WriteKey(press.up, press.vid, press.pid, false);
  PostMessageA(m_owner, WMU_VOLUME_KEY, key, press.ticket);
  lock.lock();
}

}  // namespace orvi::panel
