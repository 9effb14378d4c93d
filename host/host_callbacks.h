#pragma once
// The one ASIO host a process runs at a time. ASIO's callbacks carry no
// context: a driver reaches its host only through the table given to
// createBuffers, so every entry of that table goes to the current host, set
// before createBuffers and cleared after disposeBuffers. Reaching it takes one
// atomic load: the driver's streaming thread allocates and locks nothing here.
#include <cstdint>

#include "asio/asio_interface.h"

namespace orvi::host {

class AsioHost {
 public:
  AsioHost() = default;
  AsioHost(const AsioHost&) = delete;
  AsioHost& operator=(const AsioHost&) = delete;

  // The table for createBuffers; its entries answer for the current host.
  static ASIOCallbacks* Callbacks();

  // Makes this the host the callbacks reach; false when another one is.
  bool Attach();
  // Ends it; the callbacks reach no host after this (nothing when this is not
  // the current host).
  void Detach();

  // The sample position a buffer switch carries: from the time information
  // when it says the position is valid; false otherwise.
  static bool PositionOf(const ASIOTime* time, uint64_t& position);

 protected:
  ~AsioHost();

  // One period: `time` is the driver's time information (bufferSwitchTimeInfo),
  // null when it called bufferSwitch.
  virtual void OnBufferSwitch(long index, const ASIOTime* time) = 0;
  // asioMessage: the engine version (2), time information as TakesTimeInfo
  // says, and the reset request (OnResetRequest, answered 1).
  virtual long OnMessage(long selector, long value);
  virtual bool TakesTimeInfo() const { return true; }
  virtual void OnResetRequest() {}
  virtual void OnSampleRateChanged(ASIOSampleRate) {}

 private:
  static void BufferSwitch(long index, ASIOBool processNow);
  static ASIOTime* BufferSwitchTimeInfo(ASIOTime* time, long index, ASIOBool processNow);
  static void SampleRateDidChange(ASIOSampleRate rate);
  static long AsioMessage(long selector, long value, void* message, double* opt);
};

// Attaches a host for a scope: from before createBuffers to after disposeBuffers.
class CurrentHost {
 public:
  explicit CurrentHost(AsioHost& host) : m_host(host), m_attached(host.Attach()) {}
  ~CurrentHost() {
    if (m_attached) m_host.Detach();
  }
  CurrentHost(const CurrentHost&) = delete;
  CurrentHost& operator=(const CurrentHost&) = delete;
  explicit operator bool() const { return m_attached; }

 private:
  AsioHost& m_host;
  const bool m_attached;
};

}  // namespace orvi::host
