// The driver against hosts that call anything, in any order, from any thread,
// with any argument, and against a device that goes away at any moment.
// Sequences are drawn from a fixed seed that every run prints, so that a
// failure can be replayed (ORVI_HOSTILE_SEED). How many sequences, unplugs and
// cycles of a host whose other thread calls outputReady come from
// ORVI_HOSTILE_SEQUENCES, ORVI_HOSTILE_UNPLUGS and ORVI_HOSTILE_CYCLES: short
// here, long from scripts/hostile-hosts. Every answer must be one the driver
// documents for that call (docs/asio-driver.md); afterwards the process holds
// no more handles, threads or driver heap blocks than before, and the next
// stream plays every sample in place.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "asio/module.h"
#include "ks/ks_heap.h"
#include "sim/lab_state.h"
#include "tests/asio/streaming_fixture.h"
#include "tests/support/process_counts.h"

namespace orvi {
namespace {

using namespace test;

uint64_t FromEnvironment(const char* name, uint64_t fallback) {
  char text[32] = {};
  const DWORD n = GetEnvironmentVariableA(name, text, sizeof text);
  if (n == 0 || n >= sizeof text) return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 10);
  return end && *end == '\0' ? value : fallback;
}

// What a process holds that a driver object must give back.
struct Holdings {
  size_t handles = 0;
  size_t threads = 0;
  int64_t driverBlocks = 0;
  int64_t ksBlocks = 0;

  static Holdings Now() { return {OpenHandles(), ThreadCount(), ModuleLiveBlocks(), KsLiveBlocks()}; }
  std::string Text() const {
    return std::to_string(handles) + " handles, " + std::to_string(threads) + " threads, " +
           std::to_string(driverBlocks) + " driver blocks, " + std::to_string(ksBlocks) + " KS blocks";
  }
  bool operator==(const Holdings&) const = default;
};

constexpr long OK = ASE_OK, NP = ASE_NotPresent, HW = ASE_HWMalfunction, IP = ASE_InvalidParameter,
               IM = ASE_InvalidMode, NC = ASE_NoClock, NM = ASE_NoMemory, YES = ASE_SUCCESS;

class HostileHostTest : public StreamingTest {
 protected:
  void SetUp() override {
    StreamingTest::SetUp();
    seed = static_cast<uint32_t>(FromEnvironment("ORVI_HOSTILE_SEED", 20270104));
    std::printf("[ seed     ] %u (ORVI_HOSTILE_SEED replays it)\n", seed);
  }

  // A driver made and released once, so that whatever the process keeps for
  // good (the lab's views, Wine's own) is there before the count.
  Holdings Settled() {
    ExpectStreamsBitForBit();
    sim::Lab::Reset();
    Plug();
    return Holdings::Now();
  }

  static void ExpectNothingLeftSince(const Holdings& before) {
    const Holdings after = Holdings::Now();
    EXPECT_EQ(after, before) << "before: " << before.Text() << "; after: " << after.Text();
  }

  uint32_t seed = 0;
};

// One call of a host, with its arguments drawn from what hosts pass, sane and
// not, and the answers the driver documents for it.
struct Call {
  const char* name;
  std::function<long(CAsioSample&, std::mt19937&)> make;
  std::vector<long> allowed;
};

double RateOf(std::mt19937& rng) {
  static const double kRates[] = {48000,
                                  44100,
                                  96000,
                                  384000,
                                  2822400,
                                  11289600,
                                  22050,
                                  0,
                                  -48000,
                                  48000.5,
                                  1e300,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity()};
  return kRates[rng() % std::size(kRates)];
}

long SizeOf(std::mt19937& rng) {
  static const long kSizes[] = {480, 960, 96, 441, 28224, 5632, 95, 1, 0, -1, 28801, 1 << 22, LONG_MAX, LONG_MIN};
  return kSizes[rng() % std::size(kSizes)];
}

long ChannelOf(std::mt19937& rng) {
  static const long kChannels[] = {0, 1, 2, 3, -1, 1000, LONG_MAX, LONG_MIN};
  return kChannels[rng() % std::size(kChannels)];
}

// The calls a host makes from its own thread. createBuffers asks for
// channels the device has or has not, with callbacks or without; the host's
// halves are never touched by the test host (its size is 0), whatever the
// driver hands out.
std::vector<Call> HostCalls() {
  return {
      {"init", [](CAsioSample& d, std::mt19937&) { return long{d.init(nullptr)}; }, {ASIOTrue, ASIOFalse}},
      {"start", [](CAsioSample& d, std::mt19937&) { return long{d.start()}; }, {OK, NP, HW}},
      {"stop", [](CAsioSample& d, std::mt19937&) { return long{d.stop()}; }, {OK, NP}},
      {"getChannels",
       [](CAsioSample& d, std::mt19937& rng) {
         long in = 0, out = 0;
         return long{rng() % 4 == 0 ? d.getChannels(nullptr, nullptr) : d.getChannels(&in, &out)};
       },
       {OK, NP}},
      {"getLatencies",
       [](CAsioSample& d, std::mt19937& rng) {
         long in = 0, out = 0;
         return long{rng() % 4 == 0 ? d.getLatencies(nullptr, &out) : d.getLatencies(&in, &out)};
       },
       {OK, NP}},
      {"getBufferSize",
       [](CAsioSample& d, std::mt19937& rng) {
         long a = 0, b = 0, c = 0, e = 0;
         return long{rng() % 4 == 0 ? d.getBufferSize(nullptr, nullptr, nullptr, nullptr)
                                    : d.getBufferSize(&a, &b, &c, &e)};
       },
       {OK, NP}},
      {"canSampleRate", [](CAsioSample& d, std::mt19937& rng) { return long{d.canSampleRate(RateOf(rng))}; },
       {OK, NP, NC}},
      {"setSampleRate", [](CAsioSample& d, std::mt19937& rng) { return long{d.setSampleRate(RateOf(rng))}; },
       {OK, NP, NC, IM}},
      {"getSampleRate",
       [](CAsioSample& d, std::mt19937& rng) {
         ASIOSampleRate rate = 0;
         return long{d.getSampleRate(rng() % 4 == 0 ? nullptr : &rate)};
       },
       {OK, NP}},
      {"getClockSources",
       [](CAsioSample& d, std::mt19937& rng) {
         ASIOClockSource clocks[2]{};
         long count = static_cast<long>(rng() % 4) - 1;
         return long{rng() % 5 == 0 ? d.getClockSources(nullptr, &count) : d.getClockSources(clocks, &count)};
       },
       {OK, NP, IP}},
      {"setClockSource", [](CAsioSample& d, std::mt19937& rng) { return long{d.setClockSource(ChannelOf(rng))}; },
       {OK, NP}},
      {"getSamplePosition",
       [](CAsioSample& d, std::mt19937& rng) {
         ASIOSamples position{};
         ASIOTimeStamp stamp{};
         return long{rng() % 4 == 0 ? d.getSamplePosition(nullptr, nullptr) : d.getSamplePosition(&position, &stamp)};
       },
       {OK, NP}},
      {"getChannelInfo",
       [](CAsioSample& d, std::mt19937& rng) {
         if (rng() % 8 == 0) return long{d.getChannelInfo(nullptr)};
         ASIOChannelInfo info{};
         info.channel = ChannelOf(rng);
         info.isInput = rng() % 2 ? ASIOTrue : ASIOFalse;
         return long{d.getChannelInfo(&info)};
       },
       {OK, NP, IP}},
      {"createBuffers",
       [](CAsioSample& d, std::mt19937& rng) {
         ASIOBufferInfo infos[4] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}, {ASIOTrue, 0, {}}, {ASIOTrue, 1, {}}};
         long count = static_cast<long>(rng() % 5);
         if (rng() % 2 == 0) {
           // As a sane host asks: 10 ms at the rate it set, whole containers at DSD rates.
           ASIOSampleRate rate = 0;
           if (d.getSampleRate(&rate) != ASE_OK) rate = 48000;
           const long size = rate > 400000 ? 28224 : static_cast<long>(rate / 100);
           return long{d.createBuffers(infos, count, size, Host::Callbacks())};
         }
         if (rng() % 6 == 0) infos[rng() % 4].channelNum = ChannelOf(rng);
         if (rng() % 10 == 0) count = rng() % 2 ? -1 : 5;  // refused before the array is read past 4
         ASIOCallbacks* callbacks = rng() % 10 == 0 ? nullptr : Host::Callbacks();
         ASIOBufferInfo* array = rng() % 12 == 0 ? nullptr : infos;
         return long{d.createBuffers(array, count, SizeOf(rng), callbacks)};
       },
       {OK, NP, IP, IM, NM}},
      {"disposeBuffers", [](CAsioSample& d, std::mt19937&) { return long{d.disposeBuffers()}; }, {OK, NP}},
      {"future",
       [](CAsioSample& d, std::mt19937& rng) {
         static const long kSelectors[] = {kAsioCanTimeInfo, kAsioCanDoIoFormat, kAsioGetIoFormat,
                                           kAsioSetIoFormat, kAsioCanInputMonitor, kAsioTransport,
                                           0,               -1,                 0x7FFFFFFF};
         ASIOIoFormat format{};
         format.FormatType = rng() % 2 ? kASIOPCMFormat : static_cast<ASIOIoFormatType>(7);
         return long{d.future(kSelectors[rng() % std::size(kSelectors)], rng() % 3 == 0 ? nullptr : &format)};
       },
       {YES, NP, IP}},
      {"outputReady", [](CAsioSample& d, std::mt19937&) { return long{d.outputReady()}; }, {OK}},
      {"getErrorMessage",
       [](CAsioSample& d, std::mt19937&) {
         // ASIO gives the text 124 bytes; it must end within them.
         char text[256];
         std::memset(text, 'x', sizeof text);
         d.getErrorMessage(text);
         return std::memchr(text, 0, 124) ? OK : -1L;
       },
       {OK}},
  };
}

// What a host may call from inside its buffer switch, on the driver's
// streaming thread.
std::vector<Call> SwitchCalls() {
  return {
      {"stop", [](CAsioSample& d, std::mt19937&) { return long{d.stop()}; }, {OK, NP}},
      {"start", [](CAsioSample& d, std::mt19937&) { return long{d.start()}; }, {OK, NP, HW}},
      {"disposeBuffers", [](CAsioSample& d, std::mt19937&) { return long{d.disposeBuffers()}; }, {OK, NP}},
      {"outputReady", [](CAsioSample& d, std::mt19937&) { return long{d.outputReady()}; }, {OK}},
      {"createBuffers",
       [](CAsioSample& d, std::mt19937&) {
         ASIOBufferInfo infos[2] = {{ASIOFalse, 0, {}}, {ASIOFalse, 1, {}}};
         return long{d.createBuffers(infos, 2, 480, Host::Callbacks())};
       },
       {IM}},
      {"getSamplePosition",
       [](CAsioSample& d, std::mt19937&) {
         ASIOSamples position{};
         ASIOTimeStamp stamp{};
         return long{d.getSamplePosition(&position, &stamp)};
       },
       {OK, NP}},
  };
}

bool Allowed(const Call& call, long result) {
  return std::find(call.allowed.begin(), call.allowed.end(), result) != call.allowed.end();
}

// Random sequences of calls from a fixed seed: from the host's thread, from
// inside the buffer switch, with the device unplugged and plugged between
// them, each sequence ended by the host's last Release in whatever state it
// left the driver.
TEST_F(HostileHostTest, RandomCallSequencesGetDocumentedAnswersAndLeaveNothingBehind) {
  const uint64_t sequences = FromEnvironment("ORVI_HOSTILE_SEQUENCES", 300);
  const std::vector<Call> calls = HostCalls();
  const std::vector<Call> inSwitch = SwitchCalls();
  std::mt19937 rng(seed);
  Plug();
  const Holdings before = Settled();
  std::mutex failureLock;
  std::string switchFailure;  // the first answer from inside a switch that was not allowed
  std::atomic<long> switchCalls{0};
  std::atomic<int64_t> armed{-1};
  // Positions in HostCalls().
  constexpr uint32_t kStart = 1, kCreateBuffers = 13, kAny = ~0u;
  ASSERT_STREQ(calls[kStart].name, "start");
  ASSERT_STREQ(calls[kCreateBuffers].name, "createBuffers");  // the call the next switch makes (index << 32 | its seed), or -1
  uint64_t made = 0;
  long switchesSeen = 0;
  for (uint64_t n = 0; n < sequences && !HasFailure(); ++n) {
    std::string trace;
    host.Reset();
    host.fillOutput = false;
    host.size = 0;  // the test host never touches the halves
    host.infos.clear();
    armed.store(-1);
    ASSERT_EQ(DriverTest::Create(driver, clsid), S_OK) << "sequence " << n;
    host.driver = driver.get();
    CAsioSample* d = driver.get();
    // Set while no stream runs; the steps only arm it.
    host.afterSwitch = [&, d](long) {
      const int64_t call = armed.exchange(-1, std::memory_order_acq_rel);
      if (call < 0) return;
      const Call& inside = inSwitch[static_cast<size_t>(call >> 32)];
      std::mt19937 local(static_cast<uint32_t>(call));
      const long result = inside.make(*d, local);
      ++switchCalls;
      if (!Allowed(inside, result)) {
        std::lock_guard<std::mutex> guard(failureLock);
        if (switchFailure.empty()) switchFailure = std::string(inside.name) + " returned " + std::to_string(result);
      }
    };
    bool plugged = true;
    const uint32_t steps = 1 + rng() % 24;
    for (uint32_t s = 0; s < steps && !HasFailure(); ++s) {
      const uint32_t pick = rng() % 100;
      if (pick < 4) {
        trace += plugged ? " unplug" : " plug";
        if (plugged) {
          sim::Lab::Unplug();
        } else {
          Plug();
        }
        plugged = !plugged;
        continue;
      }
      if (pick < 12) {
        // The next switch makes one call of its own, once.
        const uint32_t which = rng() % static_cast<uint32_t>(inSwitch.size());
        trace += std::string(" [") + inSwitch[which].name + " in a switch]";
        armed.store((int64_t{which} << 32) | rng(), std::memory_order_release);
        continue;
      }
      if (pick < 16) {
        trace += " wait";
        Sleep(rng() % 30);
        continue;
      }
      // Hosts mostly make and run streams: init, createBuffers and start
      // come more often than the rest.
      const uint32_t favoured = pick < 24 ? 0 : pick < 36 ? kCreateBuffers : pick < 48 ? kStart : kAny;
      const Call& call = calls[favoured == kAny ? rng() % calls.size() : favoured];
      trace += std::string(" ") + call.name;
      const long result = call.make(*d, rng);
      ++made;
      if (favoured == kStart && result == ASE_OK) Sleep(15 + rng() % 40);  // a stream that starts runs a while
      ASSERT_TRUE(Allowed(call, result)) << call.name << " returned " << result << " in sequence " << n << ":"
                                         << trace;
    }
    driver.reset();  // the host's last Release, in whatever state
    host.afterSwitch = nullptr;
    switchesSeen += host.switches;
    {
      std::lock_guard<std::mutex> guard(failureLock);
      ASSERT_TRUE(switchFailure.empty()) << switchFailure << " in sequence " << n << ":" << trace;
    }
    if (!plugged) Plug();
    if ((n + 1) % 100 == 0) ExpectStreamsBitForBit();
  }
  ExpectStreamsBitForBit();
  sim::Lab::Reset();
  Plug();
  ExpectNothingLeftSince(before);
  std::printf("[ measured ] %llu sequences, %llu calls from the host's thread, %ld from inside a switch, %ld "
              "buffer switches\n",
              static_cast<unsigned long long>(sequences), static_cast<unsigned long long>(made), switchCalls.load(),
              switchesSeen);
}

// The device unplugged and plugged again at random points of a stream: before
// start, while it runs, between stop and disposeBuffers, after disposeBuffers.
// The host goes on as hosts do (stop, disposeBuffers, the last Release; the
// answers it gets are the documented ones), and after each replug a new
// driver object plays every sample in place.
TEST_F(HostileHostTest, UnplugsAtRandomPointsOfAStreamEndInABitExactStream) {
  const uint64_t unplugs = FromEnvironment("ORVI_HOSTILE_UNPLUGS", 100);
  std::mt19937 rng(seed);
  Plug();
  const Holdings before = Settled();
  enum Point { kBeforeStart, kRunning, kAfterStop, kAfterDispose, kPoints };
  const char* const kPointNames[kPoints] = {"before start", "while running", "after stop", "after disposeBuffers"};
  for (uint64_t n = 0; n < unplugs && !HasFailure(); ++n) {
    const Point point = static_cast<Point>(rng() % kPoints);
    SCOPED_TRACE(testing::Message() << "unplug " << n << " " << kPointNames[point]);
    host.Reset();
    host.fillOutput = true;
    host.callOutputReady = rng() % 2 == 0;
    Ready(24, 48000);
    const long size = rng() % 2 ? 480 : 96;
    ASSERT_EQ(Create({{true, 0}, {true, 1}, {false, 0}, {false, 1}}, size), ASE_OK);
    if (point == kBeforeStart) sim::Lab::Unplug();
    const ASIOError started = driver->start();
    EXPECT_TRUE(started == ASE_OK || (point == kBeforeStart && started == ASE_NotPresent))
        << "start returned " << started;
    if (point == kRunning) {
      Sleep(rng() % 40);
      sim::Lab::Unplug();
      Sleep(rng() % 20);
    }
    const ASIOError stopped = driver->stop();
    EXPECT_TRUE(stopped == ASE_OK || stopped == ASE_NotPresent) << "stop returned " << stopped;
    if (point == kAfterStop) sim::Lab::Unplug();
    const ASIOError disposed = driver->disposeBuffers();
    EXPECT_TRUE(disposed == ASE_OK || disposed == ASE_NotPresent) << "disposeBuffers returned " << disposed;
    if (point == kAfterDispose) sim::Lab::Unplug();
    driver.reset();
    ExpectStreamsBitForBit();
  }
  sim::Lab::Reset();
  Plug();
  ExpectNothingLeftSince(before);
  std::printf("[ measured ] %llu unplugs and replugs\n", static_cast<unsigned long long>(unplugs));
}

// A host that processes on a thread of its own calls outputReady and
// getSamplePosition from that thread whenever it likes, also while its other
// thread creates, starts, stops and disposes of the buffers, and disposes of
// them while they run: neither call may touch buffers that are gone, and
// afterwards the driver streams every sample in place.
TEST_F(HostileHostTest, OutputReadyAndThePositionFromAnotherThreadAcrossEveryChange) {
  const int cycles = static_cast<int>(FromEnvironment("ORVI_HOSTILE_CYCLES", 200));
  Plug();
  const Holdings before = Settled();
  Ready(24, 48000);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> calls{0};
  std::atomic<long> failed{0};
  CAsioSample* d = driver.get();
  std::thread other([&] {
    ASIOSamples position{};
    ASIOTimeStamp stamp{};
    while (!done.load()) {
      if (d->outputReady() != ASE_OK) ++failed;
      const ASIOError e = d->getSamplePosition(&position, &stamp);
      if (e != ASE_OK) ++failed;
      ++calls;
    }
  });
  host.fillOutput = false;  // the halves are only the driver's to copy
  int created = 0;
  for (int cycle = 0; cycle < cycles && !HasFailure(); ++cycle) {
    SCOPED_TRACE(testing::Message() << "cycle " << cycle);
    const long size = cycle % 2 ? 96 : 480;
    if (Create({{false, 0}, {false, 1}}, size) != ASE_OK) {
      ADD_FAILURE() << "createBuffers failed";
      break;
    }
    ++created;
    if (cycle % 4 != 3) {
      EXPECT_EQ(driver->start(), ASE_OK);
    }
    if (cycle % 4 == 1) {
      const long from = host.switches;
      EXPECT_TRUE(WaitFor([&] { return host.switches > from; }, 2000)) << "no switch";
    }
    if (cycle % 3 != 0) {
      EXPECT_EQ(driver->stop(), ASE_OK);  // else disposed while it runs
    }
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  }
  done = true;
  other.join();
  EXPECT_EQ(created, cycles);
  EXPECT_EQ(failed.load(), 0);
  std::printf("[ measured ] %llu outputReady and getSamplePosition pairs over %d cycles\n",
              static_cast<unsigned long long>(calls.load()), cycles);

  driver.reset();
  ExpectStreamsBitForBit();
  sim::Lab::Reset();
  Plug();
  ExpectNothingLeftSince(before);
}

}  // namespace
}  // namespace orvi
