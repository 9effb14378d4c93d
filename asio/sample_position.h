#pragma once
// The sample position and its time stamp as the streaming thread publishes
// them at every buffer switch and the host reads them (getSamplePosition,
// outputReady) from any thread: one pair, never half of one.
#include <windows.h>

#include <atomic>
#include <cstdint>

namespace orvi {

class SamplePosition {
 public:
  // The streaming thread only.
  void Publish(uint64_t samplePos, uint64_t timeStamp) {
    const uint32_t sequence = m_sequence.load(std::memory_order_relaxed);
    m_sequence.store(sequence + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    m_samplePos.store(samplePos, std::memory_order_relaxed);
    m_timeStamp.store(timeStamp, std::memory_order_relaxed);
    m_sequence.store(sequence + 2, std::memory_order_release);
  }

  // Any thread.
  void Read(uint64_t& samplePos, uint64_t& timeStamp) const {
    for (uint32_t tries = 1;; ++tries) {
      const uint32_t before = m_sequence.load(std::memory_order_acquire);
      samplePos = m_samplePos.load(std::memory_order_relaxed);
      timeStamp = m_timeStamp.load(std::memory_order_relaxed);
      std::atomic_thread_fence(std::memory_order_acquire);
      if (!(before & 1) && m_sequence.load(std::memory_order_relaxed) == before) return;
      // The streaming thread is between its two stores; let it finish.
      if (tries % 64 == 0) SwitchToThread();
    }
  }

  uint64_t TimeStamp() const { return m_timeStamp.load(std::memory_order_relaxed); }

 private:
  // Odd while a pair is being written.
  std::atomic<uint32_t> m_sequence{0};
  std::atomic<uint64_t> m_samplePos{0};
  std::atomic<uint64_t> m_timeStamp{0};
  // Each word is read and written whole on 32-bit x86 too (one 8-byte access
  // of an 8-aligned word, no lock), so a reader never sees half of one.
  static_assert(std::atomic<uint64_t>::is_always_lock_free && alignof(std::atomic<uint64_t>) == 8);
};

}  // namespace orvi
