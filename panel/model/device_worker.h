#pragma once
// The device's kernel side, reached from a worker thread of its own so that
// the model's thread never waits for the device: the kernel service (opened
// by its high-speed name, then its full-speed twin; its stream report asked
// once a poll; closed) and the capability probe of the device's pins. The
// worker alone touches the service's handle.
//
// Requests are done in the order made. Each is answered once done: the
// answer is queued, and WMU_DEVICE_REPLY tells the owner window to take it
// (TakeReply). Busy() is true from a request until its answer is queued.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <thread>

#include "platform/locks.h"

namespace orvi::panel {

// The rates and depths the device's pins take (capability_masks.h order).
struct CapabilityMasks {
  uint32_t playRate = 0, playBits = 0, recRate = 0, recBits = 0;
};

// Probes the pins of the first KS filter of the device with these ids: each
// depth and each rate tested alone. All zero when it is not there.
CapabilityMasks ProbeCapabilities(uint16_t vid, uint16_t pid);

class DeviceWorker {
 public:
  enum class Job { kOpen, kClose, kQuery, kProbe };
  struct Reply {
    Job job;
    int tag;              // the request's
    bool open;            // kOpen: whether the service is open now
    HRESULT result;       // kQuery: the query's result
    uint32_t active, rate, bits;  // kQuery: the stream report (0 after a failure)
    CapabilityMasks masks;        // kProbe
  };

  explicit DeviceWorker(HWND owner);
  // Closes the service once the request under way is done; requests still
  // waiting are dropped.
  ~DeviceWorker();
  DeviceWorker(const DeviceWorker&) = delete;
  DeviceWorker& operator=(const DeviceWorker&) = delete;

  // `tag` comes back with the answer.
  void Open(int tag);
  void Close();
  void Query(int tag);
  void Probe(uint16_t vid, uint16_t pid);
  // The open done on the caller's thread, before the first request: the
  // answer is returned, not queued.
  Reply OpenNow();
  bool TakeReply(Reply* reply);

  // The service was open when the last request was done.
  bool ServiceOpen() const { return m_open.load(); }
  bool Busy() const;

 private:
  struct Request {
    Job job;
    int tag;
    uint16_t vid, pid;
  };
  void Run();
  Reply Do(const Request& request);
  void Ask(Request request);

  HWND m_owner;
  HANDLE m_hDevice = INVALID_HANDLE_VALUE;  // the worker's alone
  std::atomic<bool> m_open{false};
  // A slim lock and its condition: they hold no kernel object, however
  // often the two threads meet on them.
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_changed = CONDITION_VARIABLE_INIT;
  std::deque<Request> m_waiting;
  std::deque<Reply> m_replies;
  bool m_working = false;
  bool m_ending = false;
  std::thread m_thread;
};

}  // namespace orvi::panel
