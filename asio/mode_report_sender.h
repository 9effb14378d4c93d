#pragma once
// CModeReportSender: the driver's DSD mode and DoP reports, sent to the device
// by a thread of its own in the order the driver decided them. Sending one
// means finding the HID interface through SetupAPI, a synchronous write and a
// close: far more than a streaming thread can spend in a 2 ms period. So the
// streaming thread only posts its report; the host's threads post theirs and
// wait until it has been sent, so that a report still reaches the device
// before the call that decided it returns (stop() sending DoP off, for one).
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>

#include "asio/mode_reports.h"
#include "platform/locks.h"
#include "platform/unique_handle.h"

namespace orvi {

class CModeReportSender {
 public:
  // Reports queued and not yet taken by the worker, at most. The streaming
  // thread posts one DoP report per stream and every other report is waited
  // for by the thread that posted it, so a handful would do.
  static constexpr uint32_t kQueueLength = 16;

  CModeReportSender();
  ~CModeReportSender();
  CModeReportSender(const CModeReportSender&) = delete;
  CModeReportSender& operator=(const CModeReportSender&) = delete;

  // Starts the worker for the device with these ids; true when it runs (also
  // when it ran already, for the ids it was started with).
  bool Start(USHORT vendorId, USHORT productId);
  // Sends whatever is queued, then ends the worker. Only once no other thread
  // posts any more.
  void End();

  // From the streaming thread: queues the report and returns at once, without
  // allocating, locking or waiting. False when the worker does not run or the
  // queue is full: nothing was queued then, and the caller decides again
  // later (the DoP detection does so in its next period), so that no report is
  // lost and none overtakes another.
  bool Post(ModeReport report, bool on);
  // From the host's threads: queues the report and returns once the device
  // has received it, and with it everything queued before. A full queue is
  // waited out. Without a worker the report is sent on the calling thread.
  void Send(ModeReport report, bool on);
  // Returns once everything queued so far has been sent.
  void Flush();

 private:
  struct Item {
    ModeReport report;
    bool on;
  };
  // A bounded queue for any number of posting threads and the one worker: a
  // cell's sequence equals the position it is free for, and that position + 1
  // once an item was put there (positions count every post since creation).
  struct Cell {
    std::atomic<uint64_t> sequence{0};
    Item item{};
  };

  bool TryPost(ModeReport report, bool on, uint64_t& position);
  bool TryTake(Item& item);
  // Returns once the report at `position` has been sent.
  void WaitUntilSent(uint64_t position);
  static DWORD WINAPI ThreadProc(void* self);
  void Work();

  USHORT m_wVendorId = 0;
  USHORT m_wProductId = 0;
  std::array<Cell, kQueueLength> m_cells;
  std::atomic<uint64_t> m_llTail{0};  // the next position to post at; any thread
  uint64_t m_llHead = 0;              // the next position to take; the worker only
  // Reports below this position have reached the device. Written by the
  // worker under m_lock, so that a waiter cannot miss the notification.
  std::atomic<uint64_t> m_llSent{0};
  // The positions are whole 8-byte words on 32-bit x86 too.
  static_assert(std::atomic<uint64_t>::is_always_lock_free && alignof(std::atomic<uint64_t>) == 8);
  SRWLOCK m_lock = SRWLOCK_INIT;
  CONDITION_VARIABLE m_sentChanged = CONDITION_VARIABLE_INIT;
  // Read by posting threads and the worker; Start and End write it on the
  // host's thread.
  std::atomic<bool> m_bRunning{false};
  UniqueHandle m_hWakeEvent;  // auto-reset: set after each post and by End
  UniqueHandle m_hThread;
};

}  // namespace orvi
