// The driver under hosts that do what hosts do: restart at once, call stop or
// disposeBuffers from their own callbacks, call anything in any state, read
// the sample position while it changes, or keep the streaming thread from
// running for a while. None of it may crash, hang, lose a setting or mix up
// what the host hears and plays.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asio/module.h"
#include "media/wav.h"
#include "platform/device_api.h"
#include "sim/device_model.h"
#include "sim/pin_instance.h"
#include "sim/lab_state.h"
#include "sim/wav_file.h"
#include "platform/unique_handle.h"
#include "tests/asio/streaming_fixture.h"
#include "tests/support/process_counts.h"

namespace orvi {
namespace {

using namespace test;

class MisbehavingHostTest : public StreamingTest {
 protected:
  // Waits until the device has played `packets` more render packets.
  static bool DevicePlays(LONG packets) {
    const LONG from = sim::Lab::Block()->renderPackets;
    return WaitFor([&] { return sim::Lab::Block()->renderPackets >= from + packets; }, 5000);
  }
};

// Stop and an immediate start, again and again: each run must begin like the
// first, with its pre-roll (the first switch a period after the pins run, not
// at once for packets the stop gave back), index 0 at position 0, and the
// input the device captures from the third switch on.
TEST_F(MisbehavingHostTest, ARestartedStreamBehavesLikeAFirstStart) {
  constexpr long kSize = 441;  // 10 ms
  constexpr double kPeriodUs = 10000;
  Ready(24, 44100);
  HearPattern(20 * kSize);
  host.fillOutput = false;
  ASSERT_EQ(Create({{true, 0}, {true, 1}, {false, 0}, {false, 1}}, kSize), ASE_OK);
  for (int restart = 0; restart < 20; ++restart) {
    SCOPED_TRACE(testing::Message() << "run " << restart);
    int64_t startCalled = 0;
    RunWithoutGaps(
        [&] {
          startCalled = NowMicroseconds();
          host.startedAt = startCalled + 10000;
          ASSERT_EQ(driver->start(), ASE_OK);
          ASSERT_TRUE(WaitFor([&] { return host.switches >= 5; }, 5000)) << host.switches << " switches";
          ASSERT_EQ(driver->stop(), ASE_OK);  // and the next run starts at once
          host.endedAt = NowMicroseconds();
        },
        kPeriodUs);
    ASSERT_FALSE(HasFatalFailure());
    std::lock_guard<std::mutex> guard(host.lock);
    ASSERT_GE(host.times.size(), 5u);
    // The driver waits 10 ms after the pre-roll before the pins run; the first
    // period takes another one. Never sooner, however late this thread is.
    EXPECT_GE(host.times[0] - startCalled, 10000 + kPeriodUs / 2) << "the first switch came too soon";
    for (size_t k = 0; k < host.indices.size(); ++k) {
      EXPECT_EQ(host.indices[k], static_cast<long>(k & 1)) << "switch " << k;
      EXPECT_EQ(host.positions[k], k * kSize) << "switch " << k;
    }
    for (uint32_t c = 0; c < 2; ++c) {
      const std::vector<uint8_t>& got = host.input[c];
      uint8_t expected[3];
      size_t wrong = 0;
      for (size_t f = 2 * kSize; f < got.size() / 3; ++f) {
        PatternSample(c, f, 3, expected);
        if (std::memcmp(&got[f * 3], expected, 3) != 0) ++wrong;
      }
      EXPECT_EQ(wrong, 0u) << "channel " << c << ": the input from the third switch on";
    }
  }
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

// A device that stops completing packets gets the host one reset request per
// createBuffers. After the device stayed silent, the next createBuffers on
// the same object gets a watchdog of its own: no reset request before
// anything went wrong, and one when the device goes silent again.
TEST_F(MisbehavingHostTest, TheWatchdogAsksOnceAndWorksAgainAfterTheDeviceStayedSilent) {
  Ready(0, 48000);
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 3; }, 5000));
  InterlockedExchange(&sim::Lab::Block()->packetsStalled, 1);
  ASSERT_TRUE(WaitFor([&] { return host.resets >= 1; }, 5000)) << "no reset request after 5 s";
  // The streaming thread re-armed the timer when it fired; silent for longer
  // than that, it fires again with no watchdog waiting. A stalled device has
  // no clock to wait on.
  Sleep(2500);
  EXPECT_EQ(host.resets, 1) << "once per createBuffers";
  ASSERT_EQ(driver->stop(), ASE_OK);
  ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
  InterlockedExchange(&sim::Lab::Block()->packetsStalled, 0);

  host.Reset();
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 3; }, 5000));
  // Twenty periods played: a watchdog that fired at once would have asked long ago.
  ASSERT_TRUE(DevicePlays(20));
  EXPECT_EQ(host.resets, 0) << "a reset request while the device plays";
  InterlockedExchange(&sim::Lab::Block()->packetsStalled, 1);
  EXPECT_TRUE(WaitFor([&] { return host.resets >= 1; }, 5000)) << "this session's watchdog never fired";
  InterlockedExchange(&sim::Lab::Block()->packetsStalled, 0);
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
}

// Hosts call stop and disposeBuffers from their buffer switch or from their
// reset-request handler, both on the driver's streaming thread. The calls
// return, the stream ends, and the host's own thread can carry on.
TEST_F(MisbehavingHostTest, StopAndDisposeFromTheHostsCallbacks) {
  const struct {
    const char* what;
    bool fromReset;  // in the handler of a panel's reset request, not in bufferSwitch
    bool restart;    // start again right after stop
    bool dispose;    // disposeBuffers after stop
    bool create;     // and createBuffers after disposeBuffers
    uint32_t state;  // the driver state afterwards
  } kCases[] = {
      {"stop in bufferSwitch", false, false, false, false, kDriverPrepared},
      {"stop and start in bufferSwitch", false, true, false, false, kDriverRunning},
      {"stop and disposeBuffers in bufferSwitch", false, false, true, false, kDriverInitialized},
      {"stop and disposeBuffers on a reset request", true, false, true, false, kDriverInitialized},
      {"createBuffers after disposeBuffers in bufferSwitch", false, false, true, true, kDriverInitialized},
  };
  // What the host does in its callback, once armed; set while disarmed.
  std::function<void()> misbehave;
  std::atomic<bool> switchArmed{false}, resetArmed{false}, done{false};
  host.afterSwitch = [&](long) {
    if (host.switches >= 3 && switchArmed.exchange(false)) misbehave();
  };
  host.onResetRequest = [&] {
    if (resetArmed.exchange(false)) misbehave();
  };
  Ready(0, 48000);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    host.Reset();
    done = false;
    ASIOError stopped = 1, started = 1, disposed = 1, created = 1;
    misbehave = [&, c] {
      stopped = driver->stop();
      if (c.restart) started = driver->start();
      if (c.dispose) disposed = driver->disposeBuffers();
      if (c.create) created = driver->createBuffers(host.infos.data(), 2, 480, Host::Callbacks());
      done = true;
    };
    ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
    (c.fromReset ? resetArmed : switchArmed) = true;
    ASSERT_EQ(driver->start(), ASE_OK);
    if (c.fromReset) {
      ASSERT_TRUE(WaitFor([&] { return host.switches >= 2; }, 5000));
      PanelView panel = Panel();
      DriverStatusBlock* block = panel.view.as<DriverStatusBlock>();
      ASSERT_NE(block, nullptr);
      InterlockedExchange(reinterpret_cast<volatile LONG*>(&block->dwResetRequest), 1);
    }
    ASSERT_TRUE(WaitFor([&] { return done.load(); }, 5000)) << "the host's call did not return";
    EXPECT_EQ(stopped, ASE_OK);
    if (c.dispose) {
      EXPECT_EQ(disposed, ASE_OK);
    }
    // A new streaming thread could only start once this callback returned.
    if (c.create) {
      EXPECT_EQ(created, ASE_InvalidMode);
    }
    EXPECT_EQ(Panel().b().dwState, c.state);
    if (c.restart) {
      EXPECT_EQ(started, ASE_OK);
      const long switches = host.switches;
      EXPECT_TRUE(WaitFor([&] { return host.switches >= switches + 5; }, 5000)) << "the restarted stream";
      EXPECT_EQ(driver->stop(), ASE_OK);
    } else {
      EXPECT_EQ(sim::Lab::Block()->streamActive, 0) << "the stream ended";
    }
    // The host's own thread carries on: buffers again, a stream, the end.
    if (Panel().b().dwState == kDriverInitialized) {
      ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
    }
    const long before = host.switches;
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_TRUE(WaitFor([&] { return host.switches >= before + 3; }, 5000)) << "a stream after the callback's calls";
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_EQ(Panel().b().dwState, kDriverInitialized);
  }
}

// A host that lets the driver go from inside its buffer switch, with its last
// reference: the release returns at once, no callback comes after it, the
// stream ends, and the object is destroyed once the streaming thread has left
// the callback, leaving no thread, handle or block behind; a new object
// streams as before. (Its destructor on the streaming thread would wait for
// that thread itself.)
TEST_F(MisbehavingHostTest, TheLastReleaseFromTheHostsCallback) {
  Ready(0, 48000);
  // A new object, as the host sees it (a later one may take another depth:
  // the first one's release saved the settings key).
  const auto another = [&] {
    driver = CreateAndInit();
    ASSERT_TRUE(driver);
    ASSERT_EQ(driver->setSampleRate(48000), ASE_OK);
    host.driver = driver.get();
    host.bytes = Panel().b().dwBitsPerSample / 8;
    host.Reset();
  };
  const auto streamOnce = [&](const char* what) {
    SCOPED_TRACE(what);
    host.Reset();
    ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_TRUE(WaitFor([&] { return host.switches >= 3; }, 5000));
    EXPECT_EQ(driver->stop(), ASE_OK);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  };
  // Once the ordinary way, so that what the process makes once is made.
  streamOnce("the first stream");
  driver.reset();
  ASSERT_EQ(g_cObjects, 0);
  const size_t threadsBefore = ThreadCount();
  const HandleTypes handlesBefore = OpenHandlesByType();
  const int64_t blocksBefore = ModuleLiveBlocks();

  another();
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  CAsioSample* last = driver.release();  // the host's only reference
  std::atomic<bool> released{false};
  std::atomic<long> callbacksAfter{0};
  host.afterSwitch = [&](long) {
    if (released) {
      ++callbacksAfter;
    } else if (host.switches == 3) {
      EXPECT_EQ(last->Release(), 0u);
      released = true;
    }
  };
  ASSERT_EQ(last->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return released.load(); }, 5000)) << "the release inside bufferSwitch did not return";
  ASSERT_TRUE(WaitFor([] { return g_cObjects == 0; }, 5000)) << "the released object was never destroyed";
  EXPECT_TRUE(WaitFor([&] { return ThreadCount() == threadsBefore; }, 5000)) << ThreadCount() << " threads";
  EXPECT_EQ(HandleDifference(handlesBefore, OpenHandlesByType()), "");
  EXPECT_EQ(ModuleLiveBlocks(), blocksBefore);
  EXPECT_EQ(callbacksAfter, 0) << "a callback after the host let the driver go";
  EXPECT_EQ(sim::Lab::Block()->streamActive, 0) << "the stream ended";
  host.afterSwitch = nullptr;

  another();
  streamOnce("a new object after the release");
}

// The streaming thread kept from running across the ring's wrap: packets 7
// and 0 have both completed when it wakes, and the wait names 0 first. The
// host must still get its periods in order, index and position alike.
TEST_F(MisbehavingHostTest, PeriodsMissedAcrossTheRingsWrapKeepTheirOrder) {
  constexpr long kSize = 480;  // 10 ms at 48000 Hz
  Ready(0, 48000);
  // Switch 6 takes packet 6 and queues packet 0 behind packet 7. A helper then
  // holds the streaming thread from half a period later for two and a half:
  // packets 7 and 0 both complete meanwhile.
  UniqueHandle atSix(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  std::atomic<DWORD> streamingThread{0};
  host.afterSwitch = [&](long) {
    if (host.switches == 7) {
      streamingThread = GetCurrentThreadId();
      SetEvent(atSix.get());
    }
  };
  std::thread holder([&] {
    dev::SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
    if (WaitForSingleObject(atSix.get(), 10000) != WAIT_OBJECT_0) return;
    HANDLE thread = OpenThread(THREAD_SUSPEND_RESUME, FALSE, streamingThread);
    if (!thread) return;
    Sleep(5);
    SuspendThread(thread);
    Sleep(25);
    ResumeThread(thread);
    CloseHandle(thread);
  });
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, kSize), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  const bool ran = WaitFor([&] { return host.switches >= 14; }, 5000);
  holder.join();
  ASSERT_TRUE(ran);
  ASSERT_EQ(driver->stop(), ASE_OK);
  std::lock_guard<std::mutex> guard(host.lock);
  std::printf("[ wrap ] switches 7 and 8 came %lld us apart\n", static_cast<long long>(host.times[8] - host.times[7]));
  for (size_t k = 0; k < host.indices.size(); ++k) {
    EXPECT_EQ(host.indices[k], static_cast<long>(k & 1)) << "switch " << k;
    EXPECT_EQ(host.positions[k], k * kSize) << "switch " << k;
  }
}

// A rate change made on the host's thread while the streaming thread reads
// the flag is never lost: every change reaches the host once.
TEST_F(MisbehavingHostTest, EveryRateChangeReachesTheHostOnce) {
  Ready(0, 48000);
  host.timeInfo = true;
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 96), ASE_OK);  // 2 ms
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 3; }, 5000));
  constexpr int kChanges = 40;
  for (int i = 0; i < kChanges; ++i) {
    ASSERT_EQ(driver->setSampleRate(i % 2 ? 48000 : 96000), ASE_OK);
    const long at = host.switches;
    ASSERT_TRUE(WaitFor([&] { return host.switches >= at + 2; }, 5000));
  }
  ASSERT_EQ(driver->stop(), ASE_OK);
  std::lock_guard<std::mutex> guard(host.lock);
  // The first switch tells of the rate set before the buffers existed.
  EXPECT_EQ(std::count(host.flags.begin(), host.flags.end(), kRateChangeFlags), kChanges + 1);
}

// The sample position and its time stamp are one pair: a host reading them
// while the streaming thread moves on never gets one period's position with
// another's time stamp.
TEST_F(MisbehavingHostTest, SamplePositionAndTimeStampAreReadAsOnePair) {
  Ready(0, 48000);
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 96), ASE_OK);  // 2 ms
  ASSERT_EQ(driver->start(), ASE_OK);
  std::map<uint64_t, std::vector<uint64_t>> stamps;  // position: time stamps read with it
  const LONG until = sim::Lab::Block()->renderPackets + 200;
  while (sim::Lab::Block()->renderPackets < until) {
    ASIOSamples pos{};
    ASIOTimeStamp stamp{};
    ASSERT_EQ(driver->getSamplePosition(&pos, &stamp), ASE_OK);
    std::vector<uint64_t>& seen = stamps[AsioValue(pos)];
    if (seen.empty() || seen.back() != AsioValue(stamp)) seen.push_back(AsioValue(stamp));
  }
  ASSERT_EQ(driver->stop(), ASE_OK);
  // Position 0 is published at the start with the time stamp before, and
  // again with its own at the first switch.
  stamps.erase(0);
  EXPECT_GE(stamps.size(), 50u);
  for (const auto& [position, seen] : stamps) EXPECT_EQ(seen.size(), 1u) << "position " << position;
}

// A device claiming any number of channels, refusing every one: opening the
// pin tries a bounded number of widths and gives up; the stream has no pin.
TEST_F(MisbehavingHostTest, APinThatClaimsEveryChannelCountAndTakesNoneIsGivenUp) {
  Ready(0, 48000, R"({"filter": {"pins": [
      {"communication": "sink", "dataflow": "in", "ranges": [{"channels": 4294967295}]},
      {"communication": "sink", "dataflow": "out"}]}})");
  auto model = sim::DeviceModel::Current();
  ASSERT_TRUE(model);
  model->Streams().RefuseFormat(0);
  EXPECT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  EXPECT_EQ(FindPin(DevicePins(), true), nullptr);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  model->Streams().ClearRefusals();
}

// disposeBuffers while running, without stop, then buffers and a stream
// again: the new stream starts from its own pre-roll, with nothing of the old
// one's packets taken for its own.
TEST_F(MisbehavingHostTest, DisposeWhileRunningThenStreamAgain) {
  constexpr long kSize = 882;  // 20 ms: a loaded machine keeps up
  Ready(24, 44100);
  HearPattern(20 * kSize);
  host.fillOutput = false;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    RunWithoutGaps(
        [&] {
          ASSERT_EQ(Create({{true, 0}, {true, 1}, {false, 0}, {false, 1}}, kSize), ASE_OK);
          ASSERT_EQ(driver->start(), ASE_OK);
          ASSERT_TRUE(WaitFor([&] { return host.switches >= 6; }, 5000));
          ASSERT_EQ(driver->disposeBuffers(), ASE_OK);  // while running
          host.endedAt = NowMicroseconds();
        },
        20000);
    ASSERT_FALSE(HasFatalFailure());
    std::lock_guard<std::mutex> guard(host.lock);
    for (size_t k = 0; k < host.indices.size(); ++k) {
      EXPECT_EQ(host.indices[k], static_cast<long>(k & 1)) << "switch " << k;
      EXPECT_EQ(host.positions[k], k * kSize) << "switch " << k;
    }
    uint8_t expected[3];
    size_t wrong = 0;
    const std::vector<uint8_t>& got = host.input[0];
    for (size_t f = 2 * kSize; f < got.size() / 3; ++f) {
      PatternSample(0, f, 3, expected);
      if (std::memcmp(&got[f * 3], expected, 3) != 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "the input from the third switch on";
  }
}

// A host that calls disposeBuffers after its init failed must not leave an
// object that claims to be initialized: the next init really opens the device.
TEST_F(MisbehavingHostTest, AFailedInitIsNotMadeGoodByDisposeBuffers) {
  Plug();
  WriteSetting("SampleRate", 48000);
  ASSERT_EQ(DriverTest::Create(driver, clsid), S_OK);
  sim::Lab::Unplug();
  ASSERT_EQ(driver->init(nullptr), ASIOFalse);
  EXPECT_EQ(driver->disposeBuffers(), ASE_NotPresent);
  EXPECT_EQ(Panel().b().dwState, kDriverLoaded);
  Plug();
  ASSERT_EQ(driver->init(nullptr), ASIOTrue);
  long inputs = 0, outputs = 0;
  EXPECT_EQ(driver->getChannels(&inputs, &outputs), ASE_OK);
  EXPECT_EQ(outputs, 2);
  EXPECT_EQ(Panel().b().dwState, kDriverInitialized);
}

// Every IASIO call from every state a host can leave the object in, then the
// last Release: the answer each state gives, and never a crash, a hang or a
// lost setting ("SampleRate" 48000 stays, whatever the object went through).
TEST_F(MisbehavingHostTest, EveryCallFromEveryStateThenRelease) {
  enum From {
    kLoaded,
    kInitialized,
    kPrepared,
    kRunning,
    kAfterFailedInit,
    kAfterRemoval,
    kRemovedAfterInit,
    kRemovedWithBuffers,
    kStates
  };
  const char* const kStateNames[kStates] = {"loaded, not initialized", "initialized", "prepared", "running",
                                            "after a failed init", "removed while running",
                                            "removed after init", "removed with buffers"};
  constexpr long kNothing = 0x7FFFFFFF;  // a call that returns nothing
  constexpr long NP = ASE_NotPresent, OK = ASE_OK, IM = ASE_InvalidMode, YES = ASE_SUCCESS;
  ASIOChannelInfo info{};
  ASIOClockSource clocks[2]{};
  ASIOSamples samples{};
  ASIOTimeStamp stamp{};
  ASIOSampleRate rate = 0;
  long a = 0, b = 0, c = 0, d = 0;
  char text[128] = {};
  const struct {
    const char* call;
    std::function<long(CAsioSample&)> make;
    long expected[kStates];
  } kCalls[] = {
      {"init", [](CAsioSample& x) { return long{x.init(nullptr)}; }, {1, 1, 1, 1, 1, 1, 1, 1}},
      {"getDriverName", [&](CAsioSample& x) { x.getDriverName(text); return kNothing; },
       {kNothing, kNothing, kNothing, kNothing, kNothing, kNothing, kNothing, kNothing}},
      {"getDriverVersion", [](CAsioSample& x) { return x.getDriverVersion(); }, {2, 2, 2, 2, 2, 2, 2, 2}},
      {"getErrorMessage", [&](CAsioSample& x) { x.getErrorMessage(text); return kNothing; },
       {kNothing, kNothing, kNothing, kNothing, kNothing, kNothing, kNothing, kNothing}},
      {"start", [](CAsioSample& x) { return long{x.start()}; }, {NP, OK, OK, OK, NP, OK, OK, NP}},
      {"stop", [](CAsioSample& x) { return long{x.stop()}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"getChannels", [&](CAsioSample& x) { return long{x.getChannels(&a, &b)}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"getLatencies", [&](CAsioSample& x) { return long{x.getLatencies(&a, &b)}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"getBufferSize", [&](CAsioSample& x) { return long{x.getBufferSize(&a, &b, &c, &d)}; },
       {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"canSampleRate", [](CAsioSample& x) { return long{x.canSampleRate(48000)}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"getSampleRate", [&](CAsioSample& x) { return long{x.getSampleRate(&rate)}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"setSampleRate", [](CAsioSample& x) { return long{x.setSampleRate(48000)}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"getClockSources", [&](CAsioSample& x) { a = 2; return long{x.getClockSources(clocks, &a)}; },
       {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"setClockSource", [](CAsioSample& x) { return long{x.setClockSource(0)}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"getSamplePosition", [&](CAsioSample& x) { return long{x.getSamplePosition(&samples, &stamp)}; },
       {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"getChannelInfo", [&](CAsioSample& x) { info = ASIOChannelInfo{}; return long{x.getChannelInfo(&info)}; },
       {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"createBuffers",
       [&](CAsioSample& x) {
         ASIOBufferInfo infos[2] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
         return long{x.createBuffers(infos, 2, 480, Host::Callbacks())};
       },
       {NP, OK, IM, IM, NP, IM, NP, IM}},
      {"disposeBuffers", [](CAsioSample& x) { return long{x.disposeBuffers()}; }, {NP, OK, OK, OK, NP, OK, OK, OK}},
      {"controlPanel", [](CAsioSample& x) { return long{x.controlPanel()}; }, {OK, OK, OK, OK, OK, OK, OK, OK}},
      {"future", [](CAsioSample& x) { return long{x.future(kAsioCanTimeInfo, nullptr)}; },
       {NP, YES, YES, YES, NP, YES, YES, YES}},
      {"outputReady", [](CAsioSample& x) { return long{x.outputReady()}; }, {OK, OK, OK, OK, OK, OK, OK, OK}},
  };
  for (int from = 0; from < kStates; ++from) {
    for (const auto& call : kCalls) {
      SCOPED_TRACE(testing::Message() << call.call << " from " << kStateNames[from]);
      host.Reset();
      Plug();
      WriteSetting("SampleRate", 48000);
      ASSERT_EQ(DriverTest::Create(driver, clsid), S_OK);
      host.driver = driver.get();
      if (from == kAfterFailedInit) {
        sim::Lab::Unplug();
        ASSERT_EQ(driver->init(nullptr), ASIOFalse);
        Plug();
      } else if (from != kLoaded) {
        ASSERT_EQ(driver->init(nullptr), ASIOTrue);
      }
      if (from == kRemovedAfterInit) sim::Lab::Unplug();
      if (from == kPrepared || from == kRunning || from == kAfterRemoval || from == kRemovedWithBuffers) {
        host.bytes = Panel().b().dwBitsPerSample / 8;
        ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
      }
      if (from == kRunning || from == kAfterRemoval) {
        ASSERT_EQ(driver->start(), ASE_OK);
        ASSERT_TRUE(WaitFor([&] { return host.switches >= 2; }, 5000));
      }
      if (from == kRemovedWithBuffers) sim::Lab::Unplug();
      if (from == kAfterRemoval) {
        sim::Lab::Unplug();
        ASSERT_TRUE(WaitFor([] { return sim::Lab::Block()->streamActive == 0; }, 2000));
      }
      EXPECT_EQ(call.make(*driver.get()), call.expected[from]);
      driver.reset();  // the host's last Release
      DWORD saved = 0;
      EXPECT_TRUE(ReadSetting("SampleRate", saved));
      EXPECT_EQ(saved, 48000u) << "the setting the object loaded";
      sim::Lab::Reset();
    }
  }
}

// Requests the driver refuses before it touches anything, each with the
// error a host gets and the text getErrorMessage gives: the buffer sizes
// outside what getBufferSize offers, more channels than the device has (the
// array is not read past its end: it ends at a page no one may read), and a
// device removed after init. After each refusal the driver still streams.
TEST_F(MisbehavingHostTest, RequestsOutsideWhatTheDriverOffersAreRefusedByName) {
  SYSTEM_INFO system{};
  GetSystemInfo(&system);
  const size_t page = system.dwPageSize;
  auto* pages = static_cast<uint8_t*>(VirtualAlloc(nullptr, 2 * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD was = 0;
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &was));
  // Two output channels, the last bytes before the page no one may read.
  auto* atTheEdge = reinterpret_cast<ASIOBufferInfo*>(pages + page - 2 * sizeof(ASIOBufferInfo));
  const auto twoOutputs = [&] {
    atTheEdge[0] = ASIOBufferInfo{ASIOFalse, 0, {}};
    atTheEdge[1] = ASIOBufferInfo{ASIOFalse, 1, {}};
    return atTheEdge;
  };
  const struct {
    const char* what;
    double rate;
    long channels, size;
    bool unplug;
    ASIOError expected;
    const char* message;
  } kCases[] = {
      {"one frame", 48000, 2, 1, false, ASE_InvalidParameter, "createBuffers: buffer size 1 is outside 96 to 28800"},
      {"a frame short of 2 ms", 48000, 2, 95, false, ASE_InvalidParameter, "buffer size 95 is outside 96 to 28800"},
      {"2 ms", 48000, 2, 96, false, ASE_OK, ""},
      {"600 ms", 48000, 2, 28800, false, ASE_OK, ""},
      {"a frame past 600 ms", 48000, 2, 28801, false, ASE_InvalidParameter, "is outside 96 to 28800"},
      {"negative", 48000, 2, -480, false, ASE_InvalidParameter, "is outside"},
      {"2 ms at 44.1 kHz", 44100, 2, 88, false, ASE_OK, ""},
      {"below 2 ms of DSD64", 2822400, 2, 5600, false, ASE_InvalidParameter, "is outside 5632 to 282240"},
      {"2 ms of DSD64", 2822400, 2, 5632, false, ASE_OK, ""},
      {"five channels of four", 48000, 5, 480, false, ASE_InvalidParameter,
       "createBuffers: numChannels 5 is more than the device's 4 channels"},
      {"a huge channel count", 48000, 0x7FFFFFFF, 480, false, ASE_InvalidParameter,
       "numChannels 2147483647 is more than"},
      {"removed after init", 48000, 2, 480, true, ASE_NotPresent, "createBuffers: the device was removed"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    host.Reset();
    Ready(24, c.rate);
    if (c.unplug) sim::Lab::Unplug();
    host.infos.assign(2, {});
    const ASIOError got = driver->createBuffers(twoOutputs(), c.channels, c.size, Host::Callbacks());
    EXPECT_EQ(got, c.expected) << "createBuffers returned " << got;
    char message[128] = {};
    driver->getErrorMessage(message);
    if (c.expected != ASE_OK) {
      EXPECT_THAT(message, testing::HasSubstr(c.message));
    }
    if (got == ASE_OK) {
      EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    }
    if (c.unplug) Plug();
    driver.reset();
    sim::Lab::Reset();
  }
  VirtualFree(pages, 0, MEM_RELEASE);

  // A device removed once the buffers exist: start says so and the buffers
  // stay prepared; a device plugged again streams.
  Ready(24, 48000);
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  sim::Lab::Unplug();
  EXPECT_EQ(driver->start(), ASE_NotPresent);
  char message[128] = {};
  driver->getErrorMessage(message);
  EXPECT_STREQ(message, "start: the device was removed");
  EXPECT_EQ(Panel().b().dwState, kDriverPrepared);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  driver.reset();
  sim::Lab::Reset();
  ExpectStreamsBitForBit();
}

}  // namespace

}  // namespace orvi
