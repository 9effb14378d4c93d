// The simulated device's clock on its own: one thread for every pin, no
// service of a pin once it is detached, and the thread gone with the last pin.
#include "sim/device_clock.h"

#include <gtest/gtest.h>

#include <atomic>

#include "sim/timed_queue.h"

namespace orvi {
namespace {

// Counts how often the clock serviced it, on which thread and when; while
// `running` is set it has work due at every look, as a pin whose packets
// complete every frame, otherwise none.
class CountingClient final : public sim::DeviceClock::Client {
 public:
  int64_t Service(int64_t now) override {
    thread.store(GetCurrentThreadId());
    lastLook.store(now);
    calls.fetch_add(1);
    return running.load() ? now : sim::DeviceClock::kNothingDue;
  }
  std::atomic<long> calls{0};
  std::atomic<DWORD> thread{0};
  std::atomic<int64_t> lastLook{0};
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

// Work due now and then, at times that fall inside frames: each is looked at
// once, in its frame, and no frame in between is.
class ScheduleClient final : public sim::DeviceClock::Client {
 public:
  explicit ScheduleClient(int64_t first) {
    for (int i = 0; i < kDues; ++i) due[i] = first + i * 7300;
  }
  int64_t Service(int64_t now) override {
    calls.fetch_add(1);
    int k = handled.load();
    if (k < kDues && now >= due[k]) handled.store(++k);
    return k < kDues ? due[k] : sim::DeviceClock::kNothingDue;
  }
  static constexpr int kDues = 5;
  int64_t due[kDues];
  std::atomic<int> handled{0};
  std::atomic<long> calls{0};
};

TEST(DeviceClockTest, LooksInTheFramesWorkIsDueInAndNowAndThenOtherwise) {
  sim::DeviceClock clock;
  const int64_t start = sim::NowMicroseconds();
  ScheduleClient client(start + 20000);
  ASSERT_TRUE(clock.Attach(&client));
  for (int i = 0; i < 5000 && client.handled.load() < ScheduleClient::kDues; ++i) Sleep(1);
  ASSERT_EQ(client.handled.load(), ScheduleClient::kDues) << "every due time looked at within 5 s";
  const int64_t elapsed = sim::NowMicroseconds() - start;
  // Once for each due time and once every 10 ms beside them (the first one
  // as the thread starts), not once a frame.
  EXPECT_LE(client.calls.load(), ScheduleClient::kDues + elapsed / 10000 + 2);
  EXPECT_EQ(clock.LatenessSoFar().frames, static_cast<uint64_t>(ScheduleClient::kDues))
      << "a frame is looked at for work due only when some is";
  clock.Detach(&client);
}

TEST(DeviceClockTest, WorkThatComesWhileTheClockSleepsIsLookedAtInItsFrame) {
  sim::DeviceClock clock;
  CountingClient pin;
  pin.running = false;
  ASSERT_TRUE(clock.Attach(&pin));
  ASSERT_TRUE(ServicedMore(pin, 0, 1));
  // With nothing due the clock sleeps 10 ms between looks. Right after a look
  // work due at once comes: the clock looks again before its sleep would end.
  // A try where this thread itself came too late to tell is not counted.
  int told = 0;
  for (int attempt = 0; attempt < 50 && told < 5; ++attempt) {
    const long calls = pin.calls.load();
    ASSERT_TRUE(ServicedMore(pin, calls, 1));
    const int64_t looked = pin.lastLook.load();
    const int64_t sleepEnds = (looked + sim::DeviceClock::kLongestSleepMicroseconds) /
                              sim::DeviceClock::kFrameMicroseconds * sim::DeviceClock::kFrameMicroseconds;
    clock.NeedBy(sim::NowMicroseconds());
    if (sim::NowMicroseconds() >= sleepEnds - 2000) continue;
    ASSERT_TRUE(ServicedMore(pin, calls + 1, 1));
    EXPECT_LT(pin.lastLook.load(), sleepEnds) << "try " << attempt;
    ++told;
  }
  EXPECT_EQ(told, 5) << "this thread was too late to tell in 45 of 50 tries";
  clock.Detach(&pin);
}

}  // namespace

}  // namespace orvi
