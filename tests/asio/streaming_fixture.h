#pragma once
// A host for the driver object, in the test's own process: it creates
// buffers, fills its output halves with a pattern and calls outputReady in
// each buffer switch, keeps what it was given (indices, positions, time-info
// flags, input halves, when each switch came), and answers asioMessage. The
// fixture runs streams on the simulated device and tells a gap the machine
// caused from one the driver caused.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/device_model.h"
#include "sim/lab_state.h"
#include "sim/pin_instance.h"
#include "sim/timed_queue.h"
#include "sim/wav_file.h"
#include "host/host_callbacks.h"
#include "tests/asio/driver_fixture.h"
#include "tests/support/wait_for.h"

namespace orvi::test {

// A deterministic, never-silent sample of `bytes` bytes for a channel and frame.
inline void PatternSample(uint32_t channel, uint64_t frame, uint32_t bytes, uint8_t* out) {
  uint64_t v = (frame + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t{channel} + 1) * 0xC2B2AE3D27D4EB4Full;
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i)) | (i == 0 ? 1 : 0);
}

using sim::NowMicroseconds;

// The time information of every switch, and of the one that tells of a new rate.
inline constexpr uint32_t kPeriodFlags = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
inline constexpr uint32_t kRateChangeFlags = kPeriodFlags | kSampleRateChanged;

// The pins the device has open now (sim::DeviceStreams::OpenPins).
inline std::vector<sim::OpenPin> DevicePins() {
  const std::shared_ptr<sim::DeviceModel> model = sim::DeviceModel::Current();
  return model ? model->Streams().OpenPins() : std::vector<sim::OpenPin>{};
}

// The open pin of a direction with the lowest id; null when none is open.
inline const sim::OpenPin* FindPin(const std::vector<sim::OpenPin>& pins, bool render) {
  for (const sim::OpenPin& p : pins) {
    if (p.render == render) return &p;
  }
  return nullptr;
}

// The host: the process's current host (host_callbacks.h) for the test.
struct Host final : orvi::host::AsioHost {
  CAsioSample* driver = nullptr;
  std::vector<ASIOBufferInfo> infos;
  long size = 0;
  uint32_t bytes = 4;
  bool timeInfo = false;
  bool fillOutput = true;
  bool callOutputReady = true;  // false: the host fills its halves but never hands them over
  // The host's output: sample of a channel at a frame.
  std::function<void(uint32_t, uint64_t, uint8_t*)> sample = [this](uint32_t c, uint64_t f, uint8_t* out) {
    PatternSample(c, f, bytes, out);
  };
  // Native DSD instead: per channel, the bytes the host hands over (first
  // sample in the top bit); silence (0x69) once they run out.
  const std::vector<std::vector<uint8_t>>* dsd = nullptr;

  std::mutex lock;
  std::vector<long> indices;
  std::vector<uint64_t> positions;
  std::vector<uint32_t> flags;
  std::vector<long> messages;
  std::vector<double> rateChanges;
  std::vector<std::vector<uint8_t>> input;  // per input buffer info, switch after switch
  std::vector<int64_t> times;               // when each switch came, microseconds
  // What a misbehaving host does besides, on the driver's streaming thread:
  // after its work in a switch, and when the driver asks it to reset.
  std::function<void(long index)> afterSwitch;
  std::function<void()> onResetRequest;
  int64_t startedAt = 0;                    // when start was called, plus the driver's 10 ms of pre-roll
  int64_t endedAt = 0;                      // when the stream's stop (or disposeBuffers) returned
  std::atomic<long> switches{0};
  std::atomic<long> resets{0};

  // Forgets every run before.
  void Reset() {
    std::lock_guard<std::mutex> guard(lock);
    times.clear();
    times.reserve(4096);
    startedAt = 0;
    endedAt = 0;
    indices.clear();
    positions.clear();
    flags.clear();
    messages.clear();
    rateChanges.clear();
    for (auto& v : input) v.clear();
    switches = 0;
    resets = 0;
  }

  void OnBufferSwitch(long index, const ASIOTime* time) override {
    const uint32_t timeFlags = time ? time->timeInfo.flags : 0;
    const int64_t now = NowMicroseconds();
    ASIOSamples pos{};
    ASIOTimeStamp stamp{};
    driver->getSamplePosition(&pos, &stamp);
    const uint64_t position = AsioValue(pos);
    {
      std::lock_guard<std::mutex> guard(lock);
      times.push_back(now);
      indices.push_back(index);
      positions.push_back(position);
      flags.push_back(timeFlags);
      for (size_t i = 0; i < infos.size(); ++i) {
        if (!infos[i].isInput) continue;
        const auto* half = static_cast<const uint8_t*>(infos[i].buffers[index]);
        input[i].insert(input[i].end(), half, half + size * bytes);
      }
    }
    if (fillOutput && dsd) {
      for (const ASIOBufferInfo& info : infos) {
        if (info.isInput) continue;
        const std::vector<uint8_t>& source = (*dsd)[static_cast<size_t>(info.channelNum)];
        auto* half = static_cast<uint8_t*>(info.buffers[index]);
        for (size_t i = 0; i < static_cast<size_t>(size) / 8; ++i) {
          const size_t at = static_cast<size_t>(position / 8) + i;
          half[i] = at < source.size() ? source[at] : 0x69;
        }
      }
      if (callOutputReady) driver->outputReady();
    } else if (fillOutput) {
      for (const ASIOBufferInfo& info : infos) {
        if (info.isInput) continue;
        auto* half = static_cast<uint8_t*>(info.buffers[index]);
        for (long f = 0; f < size; ++f) {
          sample(static_cast<uint32_t>(info.channelNum), position + static_cast<uint64_t>(f), half + f * bytes);
        }
      }
      if (callOutputReady) driver->outputReady();
    }
    ++switches;
    if (afterSwitch) afterSwitch(index);
  }

  long OnMessage(long selector, long value) override {
    {
      std::lock_guard<std::mutex> guard(lock);
      messages.push_back(selector);
    }
    return AsioHost::OnMessage(selector, value);
  }
  bool TakesTimeInfo() const override { return timeInfo; }
  void OnResetRequest() override {
    ++resets;
    if (onResetRequest) onResetRequest();
  }
  void OnSampleRateChanged(ASIOSampleRate rate) override {
    std::lock_guard<std::mutex> guard(lock);
    rateChanges.push_back(rate);
  }

  // The longest interval between two switches, from the start to the first
  // (beyond the pre-roll) and from the last to the stream's end, in
  // microseconds: a stream whose end came late can gap after its last switch.
  int64_t LongestInterval() {
    std::lock_guard<std::mutex> guard(lock);
    if (times.empty()) return 0;
    int64_t longest = startedAt ? times[0] - startedAt : 0;
    for (size_t k = 1; k < times.size(); ++k) longest = std::max(longest, times[k] - times[k - 1]);
    if (endedAt) longest = std::max(longest, endedAt - times.back());
    return longest;
  }
};

class StreamingTest : public DriverTest {
 protected:
  void SetUp() override { ASSERT_TRUE(host.Attach()); }
  void TearDown() override {
    sim::LabBlock* lab = sim::Lab::Block();
    // A report held at the device would keep the driver's release waiting.
    if (lab) InterlockedExchange(&lab->hidWritesHeld, 0);
    driver.reset();
    host.Detach();
    if (lab) {
      InterlockedExchange(&lab->recording, 0);
      InterlockedExchange(&lab->packetsStalled, 0);
    }
    if (!recording.empty()) DeleteFileA(recording.c_str());
    if (!captureFile.empty()) DeleteFileA(captureFile.c_str());
    DriverTest::TearDown();
  }

  // Plugs, creates and inits a driver at `bits` (a setting) and `rate`.
  void Ready(uint32_t bits, double rate, const char* profile = "{}") {
    Plug(profile);
    if (bits) WriteSetting("BitsPerSample", bits);
    driver = CreateAndInit();
    ASSERT_TRUE(driver);
    ASSERT_EQ(driver->setSampleRate(rate), ASE_OK);
    host.driver = driver.get();
    host.bytes = Panel().b().dwBitsPerSample / 8;
  }

  // createBuffers for `channels` (input ones flagged) of `size` frames.
  ASIOError Create(std::vector<std::pair<bool, long>> channels, long size) {
    host.infos.clear();
    for (auto [input, number] : channels) host.infos.push_back(ASIOBufferInfo{input ? ASIOTrue : ASIOFalse, number, {}});
    host.input.assign(host.infos.size(), {});
    host.size = size;
    return driver->createBuffers(host.infos.data(), static_cast<long>(host.infos.size()), size, Host::Callbacks());
  }

  void Record(const char* extension = ".wav") {
    recording = sim::Lab::Directory() + "\\" + product + extension;
    DeleteFileA(recording.c_str());
    sim::LabBlock* lab = sim::Lab::Block();
    std::memcpy(lab->recordFile, recording.c_str(), recording.size() + 1);
    InterlockedExchange(&lab->recording, 1);
  }

  // Runs until `switches` buffer switches happened.
  void Run(long switches) {
    host.startedAt = NowMicroseconds() + 10000;
    ASSERT_EQ(driver->start(), ASE_OK);
    EXPECT_TRUE(WaitFor([&] { return host.switches >= switches; }, 10000)) << host.switches << " switches";
    ASSERT_EQ(driver->stop(), ASE_OK);
    host.endedAt = NowMicroseconds();
  }

  // The recording, after the two packets of pre-roll, holds the host's output
  // of every completed period in order; returns how many periods it holds.
  long ExpectPlayedBitForBit(uint32_t channels) {
    sim::WavData wav;
    EXPECT_TRUE(sim::ReadWav(recording, wav, 64 << 20)) << recording;
    const size_t frameBytes = channels * host.bytes;
    const size_t frames = wav.data.size() / frameBytes;
    const size_t preroll = 2 * static_cast<size_t>(host.size);
    EXPECT_GE(frames, preroll);
    std::vector<uint8_t> expected(host.bytes);
    size_t wrong = 0;
    for (size_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < channels; ++c) {
        const uint8_t* got = wav.data.data() + f * frameBytes + c * host.bytes;
        if (f < preroll) {
          std::fill(expected.begin(), expected.end(), 0);
        } else {
          PatternSample(c, f - preroll, host.bytes, expected.data());
        }
        if (std::memcmp(got, expected.data(), host.bytes) != 0 && wrong++ < 3) {
          ADD_FAILURE() << "frame " << f << " channel " << c << " differs";
        }
      }
    }
    EXPECT_EQ(wrong, 0u);
    return static_cast<long>(frames / host.size) - 2;
  }

  // A fresh driver plays the pattern at 48 kHz, every sample in place.
  void ExpectStreamsBitForBit() {
    SCOPED_TRACE("the stream afterwards");
    host.Reset();
    host.afterSwitch = nullptr;
    host.fillOutput = true;
    host.callOutputReady = true;
    Ready(24, 48000);
    RunWithoutGaps(
        [&] {
          Record();
          ASSERT_EQ(Create({{false, 0}, {false, 1}}, 960), ASE_OK);
          Run(6);
          ASSERT_EQ(driver->disposeBuffers(), ASE_OK);
        },
        20000);
    if (!HasFatalFailure()) {
      EXPECT_GE(ExpectPlayedBitForBit(2), 3);
    }
    driver.reset();
  }

  // Runs `attempt` (one stream from createBuffers to disposeBuffers) until the
  // device counted neither an underrun nor an overrun. A gap is the driver's
  // fault unless the host saw the machine fall behind in that attempt: a
  // buffer switch more than half a period late (an interval over 1.5
  // periods). Only such attempts are tried again, at most kAttempts in all;
  // `retry` false allows none.
  void RunWithoutGaps(const std::function<void()>& attempt, double periodUs, bool retry = true) {
    sim::LabBlock* lab = sim::Lab::Block();
    ASSERT_NE(lab, nullptr);
    for (int n = 1;; ++n) {
      host.Reset();
      InterlockedExchange(&lab->underruns, 0);
      InterlockedExchange(&lab->overruns, 0);
      attempt();
      if (testing::Test::HasFatalFailure()) return;
      const LONG underruns = lab->underruns, overruns = lab->overruns;
      const int64_t longest = host.LongestInterval();
      std::printf("[ attempt %d ] %ld underruns, %ld overruns; longest switch interval %lld us of %.0f\n", n,
                  static_cast<long>(underruns), static_cast<long>(overruns), static_cast<long long>(longest), periodUs);
      RecordProperty("attempts", n);
      if (underruns == 0 && overruns == 0) return;
      const bool machineLate = static_cast<double>(longest) > 1.5 * periodUs;
      ASSERT_TRUE(machineLate) << "the device counted " << underruns << " underruns and " << overruns
                               << " overruns while every buffer switch came on time: the driver was late";
      ASSERT_TRUE(retry) << "the machine fell behind, and this case allows no second attempt";
      ASSERT_LT(n, kAttempts) << "the machine fell behind in each of " << n << " attempts";
    }
  }
  static constexpr int kAttempts = 3;

  // A capture file of the pin's format at 44100 Hz, 24 bits, whose frame f of
  // channel c is PatternSample(c, f): what the device hears from now on.
  void HearPattern(size_t frames) {
    std::vector<uint8_t> pcm(frames * 2 * 3);
    for (size_t f = 0; f < frames; ++f) {
      for (uint32_t c = 0; c < 2; ++c) PatternSample(c, f, 3, &pcm[(f * 2 + c) * 3]);
    }
    captureFile = sim::Lab::Directory() + "\\" + product + "-in.wav";
    sim::WavWriter writer;
    ASSERT_TRUE(writer.Open(captureFile, sim::WavFormat{2, 44100, 24}));
    writer.Append(pcm.data(), pcm.size());
    writer.Close();
    sim::LabBlock* lab = sim::Lab::Block();
    std::memcpy(lab->captureFile, captureFile.c_str(), captureFile.size() + 1);
    InterlockedExchange(&lab->captureSource, static_cast<LONG>(sim::CaptureSource::kFile));
  }

  void ExpectCapturedFromFile(long size, bool retry);
  // The host's inputs hold the file HearPattern(fileFrames) made, from the
  // third switch on, with nothing lost or repeated.
  void ExpectInputIsTheFile(long size, size_t fileFrames);

  Host host;
  Driver driver;
  std::string recording;
  std::string captureFile;  // HearPattern's, deleted at the end
};

}  // namespace orvi::test
