// The simulated device's clock on its own: one thread for every pin, no
// service of a pin once it is detached, and the thread gone with the last pin.
#include "sim/device_clock.h"

#include <gtest/gtest.h>

#include <atomic>

namespace orvi {
namespace {

// Counts how often the clock serviced it and on which thread; "runs" while
// `running` is set, as a pin whose sample clock runs.
class CountingClient final : public sim::DeviceClock::Client {
 public:
  bool Service(int64_t) override {
    thread.store(GetCurrentThreadId());
    calls.fetch_add(1);
    return running.load();
  }
  std::atomic<long> calls{0};
  std::atomic<DWORD> thread{0};
  std::atomic<bool> running{true};
};

// Waits until `client` was serviced `more` times beyond `from`; false after 5 s.
bool ServicedMore(const CountingClient& client, long from, long more) {
  for (int i = 0; i < 5000; ++i) {
    if (client.calls.load() >= from + more) return true;
    Sleep(1);
  }
  return false;
}

TEST(DeviceClockTest, OneThreadServesEveryPinAndADetachedPinNoMore) {
  sim::DeviceClock clock;
  CountingClient a, b;
  ASSERT_TRUE(clock.Attach(&a));
  ASSERT_TRUE(clock.Attach(&b));
  ASSERT_TRUE(ServicedMore(a, 0, 5));
  ASSERT_TRUE(ServicedMore(b, 0, 5));
  EXPECT_EQ(a.thread.load(), b.thread.load()) << "both pins on the device's one clock thread";
  EXPECT_NE(a.thread.load(), GetCurrentThreadId());

  clock.Detach(&a);
  const long afterDetach = a.calls.load();
  // Twenty more frames for the other pin, and none for the detached one.
  ASSERT_TRUE(ServicedMore(b, b.calls.load(), 20));
  EXPECT_EQ(a.calls.load(), afterDetach);
  clock.Detach(&b);
}

TEST(DeviceClockTest, TheThreadRunsFromTheFirstPinToTheLastAndCountsItsTime) {
  sim::DeviceClock clock;
  EXPECT_EQ(clock.CpuNanoseconds(), 0u) << "no pin, no thread";
  CountingClient pin;
  ASSERT_TRUE(clock.Attach(&pin));
  ASSERT_TRUE(ServicedMore(pin, 0, 20));
  EXPECT_GT(clock.CpuNanoseconds(), 0u);
  const sim::DeviceClock::Lateness looked = clock.LatenessSoFar();
  EXPECT_GE(looked.frames, 10u) << "a running pin is looked at once per frame";
  clock.Detach(&pin);
  EXPECT_EQ(clock.CpuNanoseconds(), 0u) << "the thread ended with the last pin";

  // And a new first pin starts it again.
  CountingClient again;
  ASSERT_TRUE(clock.Attach(&again));
  ASSERT_TRUE(ServicedMore(again, 0, 5));
  clock.Detach(&again);
}

TEST(DeviceClockTest, AnIdlePinIsLookedAtOnlyNowAndThenUntilWoken) {
  sim::DeviceClock clock;
  CountingClient pin;
  pin.running = false;
  ASSERT_TRUE(clock.Attach(&pin));
  ASSERT_TRUE(ServicedMore(pin, 0, 1));
  // Idle, the clock looks every 10 ms; running, every millisecond. Counted
  // by the clock's own frames, not by time: none while nothing runs.
  const uint64_t idleFrames = clock.LatenessSoFar().frames;
  ASSERT_TRUE(ServicedMore(pin, pin.calls.load(), 3));
  EXPECT_EQ(clock.LatenessSoFar().frames, idleFrames) << "no frames looked at while no pin runs";
  pin.running = true;
  clock.Wake();
  ASSERT_TRUE(ServicedMore(pin, pin.calls.load(), 10));
  EXPECT_GT(clock.LatenessSoFar().frames, idleFrames);
  clock.Detach(&pin);
}

}  // namespace

}  // namespace orvi
