#include "asio/mode_report_sender.h"

#include "platform/entry_barrier.h"

namespace orvi {

CModeReportSender::CModeReportSender() {
  // Cell i starts out free for position i. Left at 0, cell 1 would look a round behind to position
  // 1, and the queue would seem full.
  for (uint32_t i = 0; i < kQueueLength; ++i) m_cells[i].sequence.store(i, std::memory_order_relaxed);
}

CModeReportSender::~CModeReportSender() { End(); }

bool CModeReportSender::Start(USHORT vendorId, USHORT productId) {
  if (m_hThread) return true;
  if (!m_hWakeEvent) m_hWakeEvent.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!m_hWakeEvent) return false;
  m_wVendorId = vendorId;
  m_wProductId = productId;
  // Set before the worker starts, which ends once it is cleared and the queue
  // is empty.
  m_bRunning.store(true, std::memory_order_release);
  m_hThread.reset(CreateThread(nullptr, 0, ThreadProc, this, 0, nullptr));
  if (!m_hThread) {
    m_bRunning.store(false);
    return false;
  }
  return true;
}

void CModeReportSender::End() {
  if (!m_hThread) return;
  // Cleared before the event is set: a worker woken first could still read true and go back to
  // sleep for good.
  m_bRunning.store(false);
  SetEvent(m_hWakeEvent.get());
  WaitForSingleObject(m_hThread.get(), INFINITE);
  m_hThread.reset();
}

bool CModeReportSender::TryPost(ModeReport report, bool on, uint64_t& position) {
  position = m_llTail.load(std::memory_order_relaxed);
  for (;;) {
    Cell& cell = m_cells[position % kQueueLength];
    const uint64_t sequence = cell.sequence.load(std::memory_order_acquire);
    // With 16 cells, position 16 uses cell 0. Its sequence is 16 once report 0 was taken (lag 0,
    // free), still 1 while report 0 waits (lag -15, full), and 17 when another thread has already
    // filled it (lag 1).
    const int64_t lag = static_cast<int64_t>(sequence - position);
    if (lag == 0) {
      if (m_llTail.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
        cell.item = Item{report, on};
        // Released only after the item is in place, since this value is what lets the worker read
        // it.
        cell.sequence.store(position + 1, std::memory_order_release);
        return true;
      }
    } else if (lag < 0) {
      return false;  // the cell still holds the report kQueueLength positions back
    } else {
      position = m_llTail.load(std::memory_order_relaxed);  // another thread took this position
    }
  }
}

bool CModeReportSender::TryTake(Item& item) {
  Cell& cell = m_cells[m_llHead % kQueueLength];
  if (cell.sequence.load(std::memory_order_acquire) != m_llHead + 1) return false;
  item = cell.item;
  // Frees the cell for the next round, position 3 becoming 19, so the item has to be copied out
  // first.
  cell.sequence.store(m_llHead + kQueueLength, std::memory_order_release);
  ++m_llHead;
  return true;
}

bool CModeReportSender::Post(ModeReport report, bool on) {
  if (!m_bRunning.load(std::memory_order_acquire)) return false;
  uint64_t position = 0;
  if (!TryPost(report, on, position)) return false;
  SetEvent(m_hWakeEvent.get());
  return true;
}

void CModeReportSender::Send(ModeReport report, bool on) {
  if (!m_bRunning.load(std::memory_order_acquire)) {
    SendModeReport(m_wVendorId, m_wProductId, report, on);
    return;
  }
  uint64_t position = 0;
  for (;;) {
    const uint64_t sent = m_llSent.load(std::memory_order_acquire);
    if (TryPost(report, on, position)) break;
    // Full: every report sent frees a cell.
    ExclusiveLock guard(m_lock);
    while (m_llSent.load(std::memory_order_relaxed) == sent) {
      SleepConditionVariableSRW(&m_sentChanged, &m_lock, INFINITE, 0);
    }
  }
  SetEvent(m_hWakeEvent.get());
  WaitUntilSent(position);
}

void CModeReportSender::Flush() {
  const uint64_t tail = m_llTail.load(std::memory_order_acquire);
  if (tail > 0) WaitUntilSent(tail - 1);
}

void CModeReportSender::WaitUntilSent(uint64_t position) {
  ExclusiveLock guard(m_lock);
  while (m_llSent.load(std::memory_order_relaxed) <= position) {
    SleepConditionVariableSRW(&m_sentChanged, &m_lock, INFINITE, 0);
  }
}

DWORD WINAPI CModeReportSender::ThreadProc(void* self) {
  return ThreadEntry("the mode report thread", [self] { static_cast<CModeReportSender*>(self)->Work(); });
}

void CModeReportSender::Work() {
  for (;;) {
    Item item{};
    while (TryTake(item)) {
      SendModeReport(m_wVendorId, m_wProductId, item.report, item.on);
      {
        ExclusiveLock guard(m_lock);
        m_llSent.store(m_llHead, std::memory_order_release);
      }
      WakeAllConditionVariable(&m_sentChanged);
    }
    // A position taken but not yet filled is waited for: its poster sets the
    // event once it has filled it.
    if (!m_bRunning.load() && m_llHead == m_llTail.load()) return;
    WaitForSingleObject(m_hWakeEvent.get(), INFINITE);
  }
}

}  // namespace orvi
