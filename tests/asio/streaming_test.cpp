// The driver's buffers and streaming engine, driven the way a host drives it:
// createBuffers, start, a buffer switch per period in which the host fills its
// output halves and calls outputReady, stop, disposeBuffers. What the device
// played is compared with what the host gave, bit for bit.
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "sim/lab_state.h"
#include "sim/linux_thread.h"
#include "media/dop.h"
#include "media/dsf.h"
#include "media/file_bytes.h"
#include "media/wav.h"
#include "sim/wav_file.h"
#include "tools/material/material.h"
#include "tests/asio/streaming_fixture.h"

namespace orvi::test {

// Captures from a file of the pin's format (frame f of channel c is
// PatternSample(c, f)) with `size`-frame buffers at 44100 Hz, 24 bits; the host
// gets exactly the file, from the third switch on.
void StreamingTest::ExpectCapturedFromFile(long size, bool retry) {
  Ready(24, 44100);
  const size_t fileFrames = 20 * static_cast<size_t>(size);
  HearPattern(fileFrames);
  host.fillOutput = false;
  RunWithoutGaps(
      [&] {
        ASSERT_EQ(Create({{true, 0}, {true, 1}, {false, 0}, {false, 1}}, size), ASE_OK);
        Run(8);
        ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
      },
      1e6 * static_cast<double>(size) / 44100, retry);
  ASSERT_FALSE(HasFatalFailure());
  ExpectInputIsTheFile(size, fileFrames);
}

void StreamingTest::ExpectInputIsTheFile(long size, size_t fileFrames) {
  std::lock_guard<std::mutex> guard(host.lock);
  for (uint32_t c = 0; c < 2; ++c) {
    const std::vector<uint8_t>& got = host.input[c];
    ASSERT_GE(got.size(), 8u * size * 3);
    // The first two switches see the zero-filled halves; from the third on,
    // switch k holds what the device captured from frame k × size on, the
    // frames of the sample position it reports.
    EXPECT_TRUE(std::all_of(got.begin(), got.begin() + 2 * size * 3, [](uint8_t b) { return b == 0; }));
    uint8_t expected[3];
    size_t wrong = 0;
    for (size_t f = 2 * static_cast<size_t>(size); f < got.size() / 3; ++f) {
      PatternSample(c, f % fileFrames, 3, expected);
      if (std::memcmp(&got[f * 3], expected, 3) != 0) ++wrong;
    }
    EXPECT_EQ(wrong, 0u) << "channel " << c;
  }
}

}  // namespace orvi::test

namespace {

using namespace orvi::test;
using orvi::DriverStatusBlock;

// --- createBuffers and disposeBuffers ---

TEST_F(StreamingTest, CreateBuffersSizesHalvesPacketsAndPins) {
  Ready(0, 48000);
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 512), ASE_OK);
  PanelView panel = Panel();
  EXPECT_EQ(panel.b().dwState, orvi::kDriverPrepared);
  std::vector<orvi::sim::OpenPin> pins = DevicePins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_TRUE(pins[0].render);
  EXPECT_EQ(pins[0].format, (orvi::sim::WavFormat{2, 48000, 32}));
  EXPECT_NE(host.infos[0].buffers[0], nullptr);
  EXPECT_NE(host.infos[1].buffers[1], nullptr);
  long in = 0;
  long out = 0;
  EXPECT_EQ(driver->getLatencies(&in, &out), ASE_OK);
  EXPECT_EQ(in, 512);
  EXPECT_EQ(out, 512);
  ASIOChannelInfo info{};
  info.channel = 1;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.isActive, ASIOTrue);
  info.isInput = ASIOTrue;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.isActive, ASIOFalse) << "no input was asked for";
  EXPECT_EQ(panel.b().dwBufferSize, 512u);
  EXPECT_EQ(driver->createBuffers(host.infos.data(), 2, 512, Host::Callbacks()), ASE_InvalidMode) << "buffers exist";
  // The device sees the packets once they are queued: one buffer each.
  Run(1);
  pins = DevicePins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].packetBytes, 2u * 4 * 512);

  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(panel.b().dwState, orvi::kDriverInitialized);
  EXPECT_TRUE(DevicePins().empty()) << "the pin is closed";
  info.isInput = ASIOFalse;
  ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.isActive, ASIOFalse) << "the buffers are gone";
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK) << "twice is harmless";
}

TEST_F(StreamingTest, CreateBuffersChannelChoices) {
  Ready(0, 48000);
  PanelView panel = Panel();
  const struct {
    std::vector<std::pair<bool, long>> channels;
    ASIOError result;
    uint32_t renderOpen, captureOpen;  // channels each pin was opened with
  } cases[] = {
      {{{false, 1}}, ASE_OK, 2, 0},            // only R: the frame still has L
      {{{true, 0}}, ASE_OK, 0, 1},             // an input only: the capture pin alone
      {{}, ASE_OK, 1, 0},                      // no channels: every output pin with one
      {{{false, 2}}, ASE_InvalidParameter, 0, 0},
      {{{true, 2}}, ASE_InvalidParameter, 0, 0},
      {{{false, -1}}, ASE_InvalidParameter, 0, 0},
      {{{false, 0}, {false, 0}}, ASE_InvalidParameter, 0, 0},  // the same channel twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.channels.size() << " channels, first "
                                    << (c.channels.empty() ? -9 : c.channels[0].second));
    host.infos.clear();
    for (auto [input, number] : c.channels) host.infos.push_back(ASIOBufferInfo{input ? ASIOTrue : ASIOFalse, number, {}});
    const ASIOError result = driver->createBuffers(host.infos.empty() ? nullptr : host.infos.data(),
                                                   static_cast<long>(host.infos.size()), 480, Host::Callbacks());
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(panel.b().dwState, result == ASE_OK ? orvi::kDriverPrepared : orvi::kDriverInitialized);
    const std::vector<orvi::sim::OpenPin> pins = DevicePins();
    const orvi::sim::OpenPin* render = FindPin(pins, true);
    const orvi::sim::OpenPin* capture = FindPin(pins, false);
    EXPECT_EQ(render ? render->format.channels : 0u, c.renderOpen);
    EXPECT_EQ(capture ? capture->format.channels : 0u, c.captureOpen);
    EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
    EXPECT_TRUE(DevicePins().empty());
  }
  host.infos = {ASIOBufferInfo{ASIOFalse, 0, {}}};
  EXPECT_EQ(driver->createBuffers(host.infos.data(), 1, 0, Host::Callbacks()), ASE_InvalidParameter);
  EXPECT_EQ(driver->createBuffers(host.infos.data(), 1, 480, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(driver->createBuffers(nullptr, 1, 480, Host::Callbacks()), ASE_InvalidParameter);
}

TEST_F(StreamingTest, DsdBuffersHoldOneBitPerSampleAndSwitchTheDeviceMode) {
  Ready(0, 2822400);
  orvi::sim::LabBlock* lab = orvi::sim::Lab::Block();
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 28224), ASE_OK);
  EXPECT_EQ(lab->dsdMode, static_cast<LONG>(orvi::sim::DsdMode::kDsd64));
  PanelView panel = Panel();
  EXPECT_EQ(panel.b().dwBufferSize, 882u);
  EXPECT_EQ(panel.b().dwNativeDsd, 1u);
  EXPECT_EQ(panel.b().dwDsdStream, 1u);
  // The halves are 3528 bytes: the driver zero-fills exactly that much.
  EXPECT_EQ(HeapSize(GetProcessHeap(), 0, host.infos[0].buffers[0]), 3528u);
  // Packets of 882 frames of 32-bit containers at the 88200 Hz carrier.
  const std::vector<std::vector<uint8_t>> silence(2);
  host.dsd = &silence;
  Run(1);
  const std::vector<orvi::sim::OpenPin> pins = DevicePins();
  ASSERT_EQ(pins.size(), 1u);
  EXPECT_EQ(pins[0].format, (orvi::sim::WavFormat{2, 88200, 32}));
  EXPECT_EQ(pins[0].packetBytes, 882u * 4 * 2);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(lab->dsdMode, static_cast<LONG>(orvi::sim::DsdMode::kNone));
  EXPECT_EQ(Create({{false, 0}}, 28224 + 8), ASE_InvalidParameter) << "not a whole number of containers";
}

// --- streaming ---

TEST_F(StreamingTest, SwitchIndicesAndPositionsFollowThePeriods) {
  Ready(0, 48000);
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  Run(8);
  std::lock_guard<std::mutex> guard(host.lock);
  ASSERT_GE(host.indices.size(), 8u);
  for (size_t k = 0; k < host.indices.size(); ++k) {
    EXPECT_EQ(host.indices[k], static_cast<long>(k & 1)) << k;
    EXPECT_EQ(host.positions[k], k * 480) << k;
    EXPECT_EQ(host.flags[k], 0u) << "a host without time information gets bufferSwitch";
  }
  PanelView panel = Panel();
  EXPECT_EQ(panel.b().dwState, orvi::kDriverPrepared);
  EXPECT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(panel.b().dwState, orvi::kDriverRunning);
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  EXPECT_EQ(driver->start(), ASE_OK);
  EXPECT_EQ(panel.b().dwState, orvi::kDriverInitialized) << "start outside the prepared state does nothing";
}

// On Windows the streaming thread runs time-critical, ahead of every normal
// thread. Under Wine that means nothing on Linux unless the lab's scheduling
// helper gives the thread the class it stands for: the host's callbacks must
// run in it.
// The streaming thread wakes once a period, when the period's packet of
// every pin of both directions has completed, not once for every packet: over
// 40 periods of two pins, at most 40 wake-ups (fewer when one wake-up found
// two periods done). Each switch sees the wake-up that led to it counted.
TEST_F(StreamingTest, TheStreamingThreadWakesOnceAPeriod) {
  Ready(0, 48000);
  uint64_t wakesAt[2] = {0, 0};
  host.afterSwitch = [&](long) {
    if (host.switches == 5) wakesAt[0] = driver->StreamWakes();
    if (host.switches == 45) wakesAt[1] = driver->StreamWakes();
  };
  ASSERT_EQ(Create({{true, 0}, {true, 1}, {false, 0}, {false, 1}}, 480), ASE_OK);
  Run(46);
  ASSERT_GT(wakesAt[0], 0u);
  ASSERT_GT(wakesAt[1], wakesAt[0]);
  EXPECT_LE(wakesAt[1] - wakesAt[0], 40u) << "wake-ups over 40 periods of a render and a capture pin";
}

TEST_F(StreamingTest, TheHostsCallbacksRunOnATimeCriticalThread) {
  const char* expected = std::getenv("ORVI_SCHED_TIME_CRITICAL");
  if (!orvi::sim::LinuxClassesServed() || !expected || !*expected) GTEST_SKIP() << "no scheduling helper serves this session";
  Ready(0, 48000);
  std::string policy;
  int priority = 0;
  host.afterSwitch = [&](long) {
    // The helper applies a request a moment after the thread starts: the last switch tells.
    policy = orvi::sim::LinuxPolicyOf(orvi::sim::LinuxThreadId());
    priority = GetThreadPriority(GetCurrentThread());
  };
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  Run(8);
  EXPECT_EQ(priority, THREAD_PRIORITY_TIME_CRITICAL);
  EXPECT_EQ(policy, expected);
}

TEST_F(StreamingTest, PlaysEveryRateAndDepthBitForBit) {
  for (uint32_t bits : {16u, 24u, 32u}) {
    for (uint32_t rate : orvi::kRateTable) {
      SCOPED_TRACE(testing::Message() << bits << " bits at " << rate << " Hz");
      NewProduct();
      host.Reset();
      Ready(bits, rate);
      ASSERT_EQ(host.bytes * 8, bits);
      const long size = static_cast<long>(rate / 50);  // 20 ms: a loaded machine keeps up
      RunWithoutGaps(
          [&] {
            Record();
            ASSERT_EQ(Create({{false, 0}, {false, 1}}, size), ASE_OK);
            Run(6);
            ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
          },
          20000);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_GE(ExpectPlayedBitForBit(2), 3);
      driver.reset();
      orvi::sim::Lab::Reset();
    }
  }
}

// outputReady is a host's option (a widely used host library skips it while
// it drains at stop): a switch without it still sends the half the host
// filled, never what the packet held eight periods before. Every period is
// played in order, bit for bit, whether the host calls it in none, every
// other or every switch.
TEST_F(StreamingTest, WhatTheHostFilledIsPlayedWithOrWithoutOutputReady) {
  const struct {
    const char* what;
    std::function<bool(long)> callsOutputReady;  // by switch number
  } kCases[] = {
      {"never", [](long) { return false; }},
      {"every other switch", [](long n) { return n % 2 == 0; }},
      {"every switch", [](long) { return true; }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    NewProduct();
    host.Reset();
    Ready(24, 48000);
    constexpr long kSize = 960;  // 20 ms: a loaded machine keeps up
    RunWithoutGaps(
        [&] {
          long switchNumber = 0;
          host.callOutputReady = false;
          host.afterSwitch = [&](long) {
            if (c.callsOutputReady(switchNumber++)) driver->outputReady();
          };
          Record();
          ASSERT_EQ(Create({{false, 0}, {false, 1}}, kSize), ASE_OK);
          Run(8);
          ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
          host.afterSwitch = nullptr;
        },
        20000);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_GE(ExpectPlayedBitForBit(2), 5);
    driver.reset();
    orvi::sim::Lab::Reset();
  }
}

TEST_F(StreamingTest, CapturedAudioReachesTheHostFromTheThirdSwitchOn) { ExpectCapturedFromFile(441, true); }

// 50 ms periods leave a loaded machine time enough: not one gap, first time.
TEST_F(StreamingTest, CaptureWithLongPeriodsHasNoGapWithoutRetry) { ExpectCapturedFromFile(2205, false); }

// A host whose callback once runs one and a half periods: the output runs
// dry, as it must, but the input the device captured meanwhile is all there,
// because the driver queues the period's capture packet before the callback.
TEST_F(StreamingTest, ACallbackThatRunsLongLosesOutputButNoInput) {
  constexpr long kSize = 2205;  // 50 ms
  constexpr DWORD kLongMs = 75;
  Ready(24, 44100);
  const size_t fileFrames = 20 * static_cast<size_t>(kSize);
  HearPattern(fileFrames);
  host.fillOutput = false;
  orvi::sim::LabBlock* lab = orvi::sim::Lab::Block();
  ASSERT_NE(lab, nullptr);
  // A sleep that overslept by a good part of a period says the machine was
  // late, not the driver: such a try is made again, at most three in all.
  for (int attempt = 1;; ++attempt) {
    host.Reset();
    InterlockedExchange(&lab->underruns, 0);
    InterlockedExchange(&lab->overruns, 0);
    // Shared with the callback, which a stream a failed check left running
    // may still call after this function has returned.
    auto sleptUs = std::make_shared<std::atomic<int64_t>>(0);
    host.afterSwitch = [this, sleptUs](long) {
      if (host.switches != 4) return;
      const int64_t from = NowMicroseconds();
      Sleep(kLongMs);
      sleptUs->store(NowMicroseconds() - from);
    };
    ASSERT_EQ(Create({{true, 0}, {true, 1}, {false, 0}, {false, 1}}, kSize), ASE_OK);
    Run(8);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    host.afterSwitch = nullptr;
    const int64_t slept = sleptUs->load();
    std::printf("[ attempt %d ] the long callback slept %lld us; %ld underruns, %ld overruns\n", attempt,
                static_cast<long long>(slept), static_cast<long>(lab->underruns), static_cast<long>(lab->overruns));
    if (slept > 90000 && attempt < 3) continue;
    EXPECT_GE(lab->underruns, 1) << "the output ran dry while the host was late";
    EXPECT_EQ(lab->overruns, 0) << "no input lost";
    ExpectInputIsTheFile(kSize, fileFrames);
    break;
  }
}

TEST_F(StreamingTest, TimeInformationCarriesTheRateChange) {
  Ready(0, 48000);
  host.timeInfo = true;
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 3; }, 5000));
  ASSERT_EQ(driver->setSampleRate(96000), ASE_OK);
  // Its own stream at the old rate holds the pins: the panel hears of the new one.
  EXPECT_EQ(Panel().b().dwSampleRate, 96000u);
  const long changedAt = host.switches;
  ASSERT_TRUE(WaitFor([&] { return host.switches >= changedAt + 3; }, 5000));
  ASSERT_EQ(driver->stop(), ASE_OK);
  std::unique_lock<std::mutex> guard(host.lock);
  // The rate set before the buffers existed is news to the first switch.
  ASSERT_FALSE(host.flags.empty());
  EXPECT_EQ(host.flags[0], kRateChangeFlags);
  size_t changed = 0;
  for (size_t k = 1; k < host.flags.size(); ++k) {
    if (host.flags[k] == kRateChangeFlags) {
      ++changed;
      EXPECT_GE(k, static_cast<size_t>(changedAt) - 1);
    } else {
      EXPECT_EQ(host.flags[k], kPeriodFlags) << k;
    }
  }
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(host.rateChanges, std::vector<double>{96000.0});
  EXPECT_EQ(std::count(host.messages.begin(), host.messages.end(), kAsioResetRequest), 1);
  EXPECT_EQ(driver->setSampleRate(96000), ASE_OK);
  EXPECT_EQ(host.rateChanges.size(), 1u) << "the current rate again calls nothing";
  // Again while its buffers still hold the pins, now that the current rate's
  // table is no longer the one that streamed (the host's callbacks take its lock).
  guard.unlock();
  EXPECT_EQ(driver->setSampleRate(44100), ASE_OK);
  EXPECT_EQ(Panel().b().dwSampleRate, 44100u);
}

TEST_F(StreamingTest, DopMarkersInTheOutputAreReportedOnceAndEndAtStop) {
  Ready(24, 176400);
  orvi::sim::LabBlock* lab = orvi::sim::Lab::Block();
  // Markers 0x05 and 0xFA taking turns above two bytes of DSD.
  std::atomic<bool> dop{true};
  host.sample = [&dop](uint32_t, uint64_t frame, uint8_t* out) {
    out[0] = 0x69;
    out[1] = 0x96;
    out[2] = dop ? ((frame & 1) ? 0xFA : 0x05) : 0x21;
  };
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 1764), ASE_OK);
  const uint32_t before = static_cast<uint32_t>(orvi::sim::Lab::HidReports().size());
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 4; }, 5000));
  driver->WaitForModeReports();  // the streaming thread only posted DoP on
  PanelView panel = Panel();
  EXPECT_EQ(panel.b().dwDsdStream, 1u);
  EXPECT_EQ(panel.b().dwDsd128, 0u) << "DoP at 176400 Hz is DSD64";
  EXPECT_EQ(lab->dopActive, 1);
  EXPECT_EQ(orvi::sim::Lab::HidReports().size(), before + 1u) << "DoP on, once";
  // A sample without a marker ends the DSD stream in the block only.
  dop = false;
  const long at = host.switches;
  ASSERT_TRUE(WaitFor([&] { return host.switches >= at + 2; }, 5000));
  EXPECT_EQ(panel.b().dwDsdStream, 0u);
  EXPECT_EQ(lab->dopActive, 1);
  ASSERT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(lab->dopActive, 0) << "DoP off at stop";
  EXPECT_EQ(orvi::sim::Lab::HidReports().size(), before + 2u);
}

TEST_F(StreamingTest, PcmAt96kIsNeverTestedForDop) {
  Ready(24, 96000);
  host.sample = [](uint32_t, uint64_t frame, uint8_t* out) {
    out[0] = out[1] = 0;
    out[2] = (frame & 1) ? 0xFA : 0x05;
  };
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 960), ASE_OK);
  Run(4);
  PanelView panel = Panel();
  EXPECT_EQ(panel.b().dwDsdStream, 0u);
  EXPECT_EQ(orvi::sim::Lab::Block()->dopActive, 0);
}

// --- mode reports while streaming ---

// DoP markers 0x05 and 0xFA taking turns above two bytes of DSD.
void DopSample(uint32_t, uint64_t frame, uint8_t* out) {
  out[0] = 0x69;
  out[1] = 0x96;
  out[2] = (frame & 1) ? 0xFA : 0x05;
}

// A mode report as the device received it: which one (its first byte after the
// report id) and its on/off byte.
using Received = std::pair<uint8_t, uint8_t>;
constexpr Received kDopOn{0xF8, 0x01}, kDopOff{0xF8, 0x00};
constexpr Received kDsd64On{0xF5, 0x2E}, kDsd128On{0xF6, 0x2E}, kDsd256On{0xF7, 0x2E};
constexpr Received kDsd64Off{0xF5, 0x08}, kDsd128Off{0xF6, 0x08}, kDsd256Off{0xF7, 0x08};

uint32_t LastHidSequence() {
  const std::vector<orvi::sim::HidLogEntry> all = orvi::sim::Lab::HidReports();
  return all.empty() ? 0 : all.back().sequence;
}

std::vector<Received> ReceivedSince(uint32_t after) {
  std::vector<Received> received;
  for (const orvi::sim::HidLogEntry& e : orvi::sim::Lab::HidReports(after)) received.emplace_back(e.bytes[1], e.bytes[4]);
  return received;
}

// Holds the device's HID writes for as long as it lives, or until Release.
// Released at the end also when a check failed, so that a thread waiting on a
// held report can finish.
class HidHold {
 public:
  HidHold() : m_lab(orvi::sim::Lab::Block()) { InterlockedExchange(&m_lab->hidWritesHeld, 1); }
  ~HidHold() { Release(); }
  void Release() { InterlockedExchange(&m_lab->hidWritesHeld, 0); }

 private:
  orvi::sim::LabBlock* m_lab;
};

// The streaming thread's DoP-on is still held at the device when the host
// stops; the stop's DoP-off, the DSD-offs of disposeBuffers and the reports
// of a native DSD rate that follows must all come after it, in that order.
TEST_F(StreamingTest, ModeReportsReachTheDeviceInTheOrderTheDriverDecidedThem) {
  const struct {
    const char* label;
    double dopRate;
    long dopSize;
    double dsdRate;
    long dsdSize;
    Received dsdOn;
  } cases[] = {
      {"DoP at 176400 Hz, then DSD64", 176400, 352, 2822400, 28224, kDsd64On},
      {"DoP at 352800 Hz, then DSD128", 352800, 3528, 5644800, 56448, kDsd128On},
      {"DoP at 176400 Hz, then DSD256", 176400, 1764, 11289600, 112896, kDsd256On},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    NewProduct();
    host.Reset();
    Ready(24, c.dopRate);
    orvi::sim::LabBlock* lab = orvi::sim::Lab::Block();
    host.sample = DopSample;
    ASSERT_EQ(Create({{false, 0}, {false, 1}}, c.dopSize), ASE_OK);
    const uint32_t after = LastHidSequence();
    {
      HidHold hold;
      ASSERT_EQ(driver->start(), ASE_OK);
      ASSERT_TRUE(WaitFor([&] { return lab->hidWritesWaiting == 1; }, 5000)) << "no DoP-on reached the device";
      ASIOError stopResult = ASE_OK;
      std::vector<Received> atReturn;
      std::thread stopper([&] {
        stopResult = driver->stop();
        atReturn = ReceivedSince(after);
      });
      // Released once the stream is down: stop has then decided DoP off, and
      // its report waits behind the held one.
      EXPECT_TRUE(WaitFor([&] { return lab->streamActive == 0; }, 5000)) << "stop did not bring the stream down";
      hold.Release();
      stopper.join();
      EXPECT_EQ(stopResult, ASE_OK) << "stop";
      EXPECT_EQ(atReturn, (std::vector<Received>{kDopOn, kDopOff})) << "what the device had when stop returned";
    }
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    ASSERT_EQ(driver->setSampleRate(c.dsdRate), ASE_OK);
    ASSERT_EQ(Create({{false, 0}, {false, 1}}, c.dsdSize), ASE_OK);
    ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
    const std::vector<Received> expected = {kDopOn,   kDopOff,   kDsd64Off,  kDsd128Off, kDsd256Off,
                                            c.dsdOn,  kDsd64Off, kDsd128Off, kDsd256Off};
    EXPECT_EQ(ReceivedSince(after), expected);
    driver.reset();
    orvi::sim::Lab::Reset();
  }
}

// The streaming thread leaves the HID work to the report thread: while the
// device holds the DoP-on write, periods keep coming (the device keeps
// playing the packets the driver queues after each buffer switch), and the
// report arrives once the device takes it.
TEST_F(StreamingTest, AHeldHidWriteDoesNotHoldUpTheStream) {
  Ready(24, 176400);
  orvi::sim::LabBlock* lab = orvi::sim::Lab::Block();
  host.sample = DopSample;
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 352), ASE_OK);  // 2 ms
  const uint32_t after = LastHidSequence();
  HidHold hold;
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return lab->hidWritesWaiting == 1; }, 5000)) << "no DoP-on reached the device";
  const LONG played = lab->renderPackets;
  const long switched = host.switches;
  EXPECT_TRUE(WaitFor([&] { return lab->renderPackets >= played + 100 && host.switches >= switched + 100; }, 20000))
      << lab->renderPackets - played << " packets played and " << host.switches - switched
      << " buffer switches while the DoP-on write was held";
  EXPECT_EQ(lab->hidWritesWaiting, 1);
  EXPECT_EQ(ReceivedSince(after), std::vector<Received>{});
  EXPECT_EQ(lab->dopActive, 0);
  EXPECT_EQ(Panel().b().dwDsdStream, 1u) << "the status block hears of the detection at once";

  hold.Release();
  driver->WaitForModeReports();
  EXPECT_EQ(ReceivedSince(after), std::vector<Received>{kDopOn});
  EXPECT_EQ(lab->dopActive, 1);
  ASSERT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(ReceivedSince(after), (std::vector<Received>{kDopOn, kDopOff}));
  EXPECT_EQ(lab->dopActive, 0);
}

std::vector<uint8_t> ReadAll(const std::string& path) {
  auto bytes = orvi::media::ReadFileBytes(path, 64 << 20);
  return bytes ? std::move(bytes.value()) : std::vector<uint8_t>();
}

TEST_F(StreamingTest, NativeDsdReachesTheDeviceBitForBitInItsDsdMode) {
  const struct {
    uint32_t rate;
    orvi::sim::DsdMode mode;
  } cases[] = {{2822400, orvi::sim::DsdMode::kDsd64}, {5644800, orvi::sim::DsdMode::kDsd128}, {11289600, orvi::sim::DsdMode::kDsd256}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    NewProduct();
    host.switches = 0;
    Ready(0, c.rate);
    ASIOChannelInfo info{};
    ASSERT_EQ(driver->getChannelInfo(&info), ASE_OK);
    ASSERT_EQ(info.type, ASIOSTDSDInt8MSB1);
    const long size = static_cast<long>(c.rate / 100);  // 10 ms
    const orvi::media::DsdAudio source =
        orvi::material::MakeDsd(2, c.rate, static_cast<uint64_t>(size) * 4).value();
    host.dsd = &source.channelBytes;
    RunWithoutGaps(
        [&] {
          Record(".dsf");
          ASSERT_EQ(Create({{false, 0}, {false, 1}}, size), ASE_OK);
          EXPECT_EQ(orvi::sim::Lab::Block()->dsdMode, static_cast<LONG>(c.mode));
          Run(8);
          ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
          EXPECT_EQ(orvi::sim::Lab::Block()->dsdMode, static_cast<LONG>(orvi::sim::DsdMode::kNone));
        },
        10000);
    ASSERT_FALSE(HasFatalFailure());
    const orvi::material::Verdict v =
        orvi::material::VerifyRecording(ReadAll(recording), orvi::media::BuildDsf(source).value());
    EXPECT_TRUE(v.exact) << v.message;
    EXPECT_EQ(v.offset, 2u * static_cast<uint64_t>(size) / 8) << "two buffers of pre-roll";
    host.dsd = nullptr;
    driver.reset();
    orvi::sim::Lab::Reset();
  }
}

TEST_F(StreamingTest, DopReachesTheDeviceBitForBit) {
  Ready(24, 176400);
  const long size = 1764;
  const orvi::media::DsdAudio dsd = orvi::material::MakeDsd(2, 2822400, static_cast<uint64_t>(size) * 16 * 4).value();
  const orvi::media::PcmAudio dop = orvi::media::PackDop(dsd, 24).value();
  host.sample = [&dop](uint32_t channel, uint64_t frame, uint8_t* out) {
    const size_t at = static_cast<size_t>(frame * 2 + channel) * 3;
    if (at + 3 <= dop.bytes.size()) {
      std::memcpy(out, &dop.bytes[at], 3);
    } else {  // DoP silence: markers go on
      out[0] = out[1] = 0x69;
      out[2] = (frame & 1) ? 0xFA : 0x05;
    }
  };
  size_t before = 0;
  RunWithoutGaps(
      [&] {
        Record(".dsf");
        before = orvi::sim::Lab::HidReports().size();
        ASSERT_EQ(Create({{false, 0}, {false, 1}}, size), ASE_OK);
        Run(7);
        ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
      },
      10000);
  ASSERT_FALSE(HasFatalFailure());
  const orvi::material::Verdict v =
      orvi::material::VerifyRecording(ReadAll(recording), orvi::media::BuildDsf(dsd).value());
  EXPECT_TRUE(v.exact) << v.message;
  // DoP on once, DoP off at stop, then the three DSD-off reports.
  EXPECT_EQ(orvi::sim::Lab::HidReports().size(), before + 5);
}

// --- faults ---

TEST_F(StreamingTest, APanelResetRequestReachesTheHostOnce) {
  Ready(0, 48000);
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 2; }, 5000));
  PanelView panel = Panel();
  InterlockedExchange(reinterpret_cast<volatile LONG*>(&panel.b().dwResetRequest), 1);
  // It is taken at the streaming thread's next wake-up, within a period; a
  // loaded machine is given more.
  EXPECT_TRUE(WaitFor([&] { return host.resets >= 1; }, 1000));
  // Ten more periods played: ten more wake-ups that could have taken it again.
  const LONG played = orvi::sim::Lab::Block()->renderPackets;
  EXPECT_TRUE(WaitFor([&] { return orvi::sim::Lab::Block()->renderPackets >= played + 10; }, 5000));
  EXPECT_EQ(host.resets, 1);
  EXPECT_EQ(panel.b().dwResetRequest, 0u);
  EXPECT_EQ(driver->stop(), ASE_OK);
}

TEST_F(StreamingTest, RemovalWhileStreamingNeitherCrashesNorHangs) {
  Ready(0, 192000);
  ASSERT_EQ(Create({{true, 0}, {false, 0}, {false, 1}}, 1920), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 3; }, 5000));
  const long before = host.switches;
  orvi::sim::Lab::Unplug();
  // The device fails what it held: its stream ends. The failed packets still
  // complete a period each (one per parity); then nothing more comes. A device
  // that is gone has no clock to wait on: ten of its periods by the wall clock.
  ASSERT_TRUE(WaitFor([&] { return orvi::sim::Lab::Block()->streamActive == 0; }, 2000));
  Sleep(100);
  const long after = host.switches;
  EXPECT_LE(after - before, 3) << "the periods under way, and those of the failed packets";
  Sleep(100);
  EXPECT_EQ(host.switches, after) << "no periods from a device that is gone";
  EXPECT_EQ(driver->stop(), ASE_OK);
  EXPECT_EQ(driver->disposeBuffers(), ASE_OK);
  driver.reset();  // the last Release completes as well
}

TEST_F(StreamingTest, ReleaseWhileRunningStopsAndDisposes) {
  Ready(0, 48000);
  ASSERT_EQ(Create({{false, 0}, {false, 1}}, 480), ASE_OK);
  ASSERT_EQ(driver->start(), ASE_OK);
  ASSERT_TRUE(WaitFor([&] { return host.switches >= 2; }, 5000));
  orvi::sim::LabBlock* lab = orvi::sim::Lab::Block();
  driver.reset();
  // The pins are closed: nothing plays any more, so no switch can follow.
  EXPECT_EQ(lab->streamActive, 0) << "the stream ended with the driver";
  PanelView panel = Panel();
  EXPECT_EQ(panel.b().dwState, orvi::kDriverUnload);
}

}  // namespace
