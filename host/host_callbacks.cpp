/*
 * Routes the context-free ASIO callbacks to one object through a process-wide atomic pointer.
 * Attach claims the pointer and Detach clears it, both by compare-and-exchange; each static
 * callback loads it once and calls the matching virtual, or does no work when it is null. The load
 * does not keep the host alive, so callbacks must have ended before the host is destroyed.
 */
#include "host/host_callbacks.h"

#include <atomic>

namespace orvi::host {

namespace {

std::atomic<AsioHost*> g_current{nullptr};

}  // namespace

ASIOCallbacks* AsioHost::Callbacks() {
  static ASIOCallbacks table = {BufferSwitch, SampleRateDidChange, AsioMessage, BufferSwitchTimeInfo};
  return &table;
}

AsioHost::~AsioHost() { Detach(); }

bool AsioHost::Attach() {
  AsioHost* none = nullptr;
  // A failed exchange writes the current holder into none, so attaching the same host again still
  // succeeds.
  return g_current.compare_exchange_strong(none, this) || none == this;
}

void AsioHost::Detach() {
  AsioHost* self = this;
  // Clears the pointer only if it still names this object, so destroying a host that never
  // attached leaves another's claim in place.
  g_current.compare_exchange_strong(self, nullptr);
}

bool AsioHost::PositionOf(const ASIOTime* time, uint64_t& position) {
  if (!time || !(time->timeInfo.flags & kSamplePositionValid)) return false;
  position = AsioValue(time->timeInfo.samplePosition);
  return true;
}

long AsioHost::OnMessage(long selector, long value) {
  switch (selector) {
    case kAsioSelectorSupported:
      // Time information counts as a known selector even when TakesTimeInfo is false; the
      // selector's own query gives that answer.
      return value == kAsioEngineVersion || value == kAsioResetRequest || value == kAsioSupportsTimeInfo ? 1 : 0;
    case kAsioEngineVersion:
      return 2;
    case kAsioSupportsTimeInfo:
      return TakesTimeInfo() ? 1 : 0;
    case kAsioResetRequest:
      OnResetRequest();
      return 1;
    default:
      return 0;
  }
}

void AsioHost::BufferSwitch(long index, ASIOBool) {
  if (AsioHost* host = g_current.load(std::memory_order_acquire)) host->OnBufferSwitch(index, nullptr);
}

ASIOTime* AsioHost::BufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool) {
  if (AsioHost* host = g_current.load(std::memory_order_acquire)) host->OnBufferSwitch(index, time);
  return time;
}

void AsioHost::SampleRateDidChange(ASIOSampleRate rate) {
  if (AsioHost* host = g_current.load(std::memory_order_acquire)) host->OnSampleRateChanged(rate);
}

long AsioHost::AsioMessage(long selector, long value, void*, double*) {
  AsioHost* host = g_current.load(std::memory_order_acquire);
  return host ? host->OnMessage(selector, value) : 0;
}

}  // namespace orvi::host
