// asiohost streaming through the registered lab driver to the simulated
// device, as a user runs it: what the device recorded is compared with the
// file played, bit for bit; DoP and native DSD reach the device's mode
// reports; the loopback and a recording go round the device; bad files and
// formats the device cannot take end with their exit codes.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "asio/registration.h"
#include "status_block/layout.h"
#include "media/dff.h"
#include "media/dop.h"
#include "media/dsf.h"
#include "media/wav.h"
#include "media/file_bytes.h"
#include "sim/lab_state.h"
#include "tests/asio/lab_driver.h"
#include "sim/wav_file.h"
#include "platform/mapped_view.h"
#include "platform/unique_handle.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_for.h"
#include "tools/material/material.h"

namespace orvi {
namespace {

using test::ProgramResult;
using test::RunProgram;
using testing::HasSubstr;

const std::string kSettingsKey = std::string("Software\\ASIO\\") + ORVI_PRODUCT;

// A deterministic sample that is never all zeros.
void Pattern(uint32_t channel, uint64_t frame, uint32_t bytes, uint8_t* out) {
  uint64_t v = (frame + 1) * 0x9E3779B97F4A7C15ull ^ (uint64_t{channel} + 1) * 0xC2B2AE3D27D4EB4Full;
  for (uint32_t i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i)) | (i == 0 ? 1 : 0);
}

media::PcmAudio PatternAudio(uint32_t rate, uint16_t bits, uint64_t frames) {
  media::PcmAudio a;
  a.format = media::PcmFormat{2, rate, bits, bits};
  a.bytes.resize(static_cast<size_t>(frames) * a.format.BlockAlign());
  const uint32_t bytes = bits / 8u;
  for (uint64_t f = 0; f < frames; ++f)
    for (uint32_t c = 0; c < 2; ++c) Pattern(c, f, bytes, &a.bytes[static_cast<size_t>((f * 2 + c) * bytes)]);
  return a;
}

class AsiohostStreamingTest : public testing::Test {
 protected:
  void SetUp() override { test::RegisterLabDriverAndPlug(); }
  void TearDown() override {
    UnregisterDriver(ORVI_PRODUCT);  // also the settings
    sim::Lab::Reset();
    for (const std::string& f : m_files) DeleteFileA(f.c_str());
  }

  // The driver's bit depth, as the panel sets it.
  void SetBits(DWORD bits) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, kSettingsKey.c_str(), "BitsPerSample", REG_DWORD, &bits, sizeof bits),
              ERROR_SUCCESS);
  }
  std::string LabFile(const std::string& name) {
    m_files.push_back(sim::Lab::Directory() + "\\" + name);
    return m_files.back();
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = LabFile(name);
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path;
    DWORD written = 0;
    WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(h);
    return path;
  }
  // The device records what it plays into `path`, from the next stream on.
  static void Record(const std::string& path) {
    sim::LabBlock* lab = sim::Lab::Block();
    DeleteFileA(path.c_str());
    std::memcpy(lab->recordFile, path.c_str(), path.size() + 1);
    InterlockedExchange(&lab->recording, 1);
  }
  ProgramResult Run(const std::string& args) { return RunHost(ASIOHOST_EXE, args); }
  static ProgramResult RunHost(const std::string& exe, const std::string& args) {
    ProgramResult r;
    EXPECT_TRUE(RunProgram("\"" + exe + "\" " + args, r)) << exe << " " << args;
    std::erase(r.output, '\r');
    return r;
  }
  // Runs `run` (asiohost streaming once, the device recording what it plays)
  // until the device counted neither an underrun nor an overrun. A gap is the
  // driver's fault unless asiohost saw the machine fall behind in that run
  // (its "late" line: a switch over 1.5 periods after the one before). Only
  // such runs are tried again, three times at most.
  ProgramResult RunWithoutGaps(const std::function<ProgramResult()>& run) {
    sim::LabBlock* lab = sim::Lab::Block();
    for (int n = 1;; ++n) {
      InterlockedExchange(&lab->underruns, 0);
      InterlockedExchange(&lab->overruns, 0);
      ProgramResult r = run();
      const LONG underruns = lab->underruns, overruns = lab->overruns;
      unsigned long late = 0;
      const size_t at = r.output.find("late            ");
      const bool told = at != std::string::npos && std::sscanf(r.output.c_str() + at + 16, "%lu", &late) == 1;
      std::printf("[ attempt %d ] %ld underruns, %ld overruns, %lu late switches\n", n, static_cast<long>(underruns),
                  static_cast<long>(overruns), late);
      RecordProperty("attempts", n);
      if (underruns == 0 && overruns == 0) return r;
      EXPECT_TRUE(told) << r.output;
      if (late == 0) {
        ADD_FAILURE() << "the device counted " << underruns << " underruns and " << overruns
                      << " overruns while every buffer switch came on time: the driver was late\n"
                      << r.output;
        return r;
      }
      if (n == 3) {
        ADD_FAILURE() << "the machine fell behind in each of 3 runs\n" << r.output;
        return r;
      }
    }
  }

  // Whether the device's WAV recording holds `source` as played with buffers
  // of `buffer` frames: in its format, after two buffers of pre-roll silence,
  // bit for bit, and only silence after it.
  static testing::AssertionResult PlayedExactly(const std::string& recording, const media::PcmAudio& source,
                                                long buffer) {
    sim::WavData wav;
    if (!sim::ReadWav(recording, wav, 64 << 20)) return testing::AssertionFailure() << "no recording " << recording;
    const media::PcmFormat& f = source.format;
    if (!(wav.format == sim::WavFormat{f.channels, f.rate, f.containerBits})) {
      return testing::AssertionFailure() << "the recording is not in the file's format";
    }
    const size_t frameBytes = f.BlockAlign();
    const size_t preroll = 2 * static_cast<size_t>(buffer) * frameBytes;
    if (wav.data.size() < preroll + source.bytes.size()) {
      return testing::AssertionFailure() << "the recording is shorter than the pre-roll and the file";
    }
    const auto silent = [](uint8_t b) { return b == 0; };
    if (!std::all_of(wav.data.begin(), wav.data.begin() + preroll, silent)) {
      return testing::AssertionFailure() << "no two buffers of pre-roll silence";
    }
    const auto played = wav.data.begin() + preroll;
    const auto wrong = std::mismatch(source.bytes.begin(), source.bytes.end(), played);
    if (wrong.first != source.bytes.end()) {
      return testing::AssertionFailure() << "frame " << (wrong.first - source.bytes.begin()) / frameBytes
                                         << " differs";
    }
    if (!std::all_of(played + source.bytes.size(), wav.data.end(), silent)) {
      return testing::AssertionFailure() << "more than silence after the file";
    }
    return testing::AssertionSuccess();
  }

  // Whether the HID log gained `report` (the bytes after the report id).
  static bool Reported(uint32_t after, std::vector<uint8_t> report) {
    for (const sim::HidLogEntry& e : sim::Lab::HidReports(after)) {
      if (e.length > report.size() && std::equal(report.begin(), report.end(), e.bytes + 1)) return true;
    }
    return false;
  }
  static uint32_t LastHidSequence() {
    std::vector<sim::HidLogEntry> all = sim::Lab::HidReports();
    return all.empty() ? 0 : all.back().sequence;
  }

 private:
  std::vector<std::string> m_files;
};

TEST_F(AsiohostStreamingTest, PlaysWavFilesBitForBit) {
  const struct {
    uint32_t rate;
    uint16_t bits;
    long buffer;
    const char* type;
  } kCases[] = {
      {48000, 24, 480, "ASIOSTInt24LSB"},
      {44100, 16, 441, "ASIOSTInt16LSB"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.bits << " bits at " << c.rate);
    SetBits(c.bits);
    const uint64_t frames = c.rate / 5;  // 0.2 s
    const media::PcmAudio source = PatternAudio(c.rate, c.bits, frames);
    const std::string file = Write("play" + std::to_string(c.bits) + ".wav", media::BuildWav(source).value());
    const std::string recording = LabFile("played" + std::to_string(c.bits) + ".wav");
    ProgramResult r = RunWithoutGaps([&] {
      Record(recording);
      ProgramResult run = Run("play \"" + file + "\" --quiet --buffer " + std::to_string(c.buffer));
      InterlockedExchange(&sim::Lab::Block()->recording, 0);
      return run;
    });
    ASSERT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_THAT(r.output, HasSubstr(std::string("sample type     ") + c.type));
    EXPECT_THAT(r.output, HasSubstr("result          success"));
    EXPECT_THAT(r.output, HasSubstr("missed          0"));

    EXPECT_TRUE(PlayedExactly(recording, source, c.buffer));
    sim::Lab::Reset();
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug("{}", error));
  }
}

TEST_F(AsiohostStreamingTest, DopWavReachesTheDeviceAsDop) {
  SetBits(24);
  media::DsdAudio dsd;
  dsd.channels = 2;
  dsd.dsdRate = 2822400;
  dsd.sampleCount = 2822400 / 5;
  dsd.channelBytes.assign(2, std::vector<uint8_t>(static_cast<size_t>(dsd.sampleCount / 8), 0x69));
  media::PcmAudio dop = media::PackDop(dsd, 24).value();
  ASSERT_EQ(dop.format.rate, 176400u);
  const std::string file = Write("dop.wav", media::BuildWav(dop).value());
  const uint32_t before = LastHidSequence();
  ProgramResult r = Run("play \"" + file + "\" --quiet");
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("WAV PCM 24-bit, 176400 Hz, 2 channels, DoP markers (DSD64)"));
  EXPECT_THAT(r.output, HasSubstr("result          success"));
  EXPECT_TRUE(Reported(before, {0xF8, 0x21, 0x35, 0x01})) << "DoP on";
}

TEST_F(AsiohostStreamingTest, DsfAndDffPlayNativelyAtTheDsdRateBitForBit) {
  const media::DsdAudio dsd = material::MakeDsd(2, 2822400, 2822400 / 10).value();
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } kCases[] = {
      {"native.dsf", media::BuildDsf(dsd).value()},
      {"native.dff", media::BuildDff(dsd).value()},
  };
  const std::vector<uint8_t> expected = media::BuildDsf(dsd).value();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string file = Write(c.name, c.bytes);
    const std::string recording = LabFile(std::string("played-") + c.name + ".dsf");
    uint32_t before = 0;
    ProgramResult r = RunWithoutGaps([&] {
      before = LastHidSequence();
      Record(recording);
      ProgramResult run = Run("play \"" + file + "\" --quiet");
      InterlockedExchange(&sim::Lab::Block()->recording, 0);
      return run;
    });
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_THAT(r.output, HasSubstr("DSD64 (2822400 Hz), 2 channels"));
    EXPECT_THAT(r.output, HasSubstr("sample type     ASIOSTDSDInt8MSB1"));
    EXPECT_THAT(r.output, HasSubstr("rate            2822400 Hz"));
    EXPECT_THAT(r.output, HasSubstr("buffer          28224 frames (10.00 ms)"));
    EXPECT_THAT(r.output, HasSubstr("result          success"));
    EXPECT_TRUE(Reported(before, {0xF5, 0x21, 0x32, 0x2E})) << "DSD64 on";
    auto played = media::ReadFileBytes(recording, 64 << 20);
    ASSERT_TRUE(played.ok()) << played.error();
    const material::Verdict v = material::VerifyRecording(played.value(), expected);
    EXPECT_TRUE(v.exact) << v.message;
    EXPECT_EQ(v.offset, 2u * 28224 / 8) << "two buffers of pre-roll";
  }
}

TEST_F(AsiohostStreamingTest, LoopbackFindsThePlayedSignal) {
  SetBits(24);
  InterlockedExchange(&sim::Lab::Block()->captureSource, static_cast<LONG>(sim::CaptureSource::kLoopback));
  ProgramResult r = RunWithoutGaps([&] { return Run("loopback --seconds 0.3 --rate 96000 --quiet"); });
  EXPECT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("match           all 28800 frames, bit for bit"));
  EXPECT_THAT(r.output, HasSubstr("offset          "));

  // Silence comes back instead: no match, and the run fails.
  InterlockedExchange(&sim::Lab::Block()->captureSource, static_cast<LONG>(sim::CaptureSource::kSilence));
  r = Run("loopback --seconds 0.1 --quiet");
  EXPECT_EQ(r.exitCode, 4u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("match           none: the signal's first frame is not in the"));
}

TEST_F(AsiohostStreamingTest, RecordsTheInputsBitForBitToAWavOfTheDriversType) {
  SetBits(24);
  // What the device hears: a file of the pin's format, frame f of channel c
  // the pattern's (c, f).
  const media::PcmAudio heard = PatternAudio(48000, 24, 24000);
  const std::string source = LabFile("heard.wav");
  {
    sim::WavWriter writer;
    ASSERT_TRUE(writer.Open(source, sim::WavFormat{2, 48000, 24}));
    writer.Append(heard.bytes.data(), heard.bytes.size());
  }
  sim::LabBlock* lab = sim::Lab::Block();
  std::memcpy(lab->captureFile, source.c_str(), source.size() + 1);
  InterlockedExchange(&lab->captureSource, static_cast<LONG>(sim::CaptureSource::kFile));
  const std::string file = LabFile("recorded.wav");
  ProgramResult r =
      RunWithoutGaps([&] { return Run("record \"" + file + "\" --seconds 0.25 --rate 48000 --buffer 480 --quiet"); });
  ASSERT_EQ(r.exitCode, 0u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("format          WAV PCM 24-bit, 48000 Hz, 2 channels"));
  sim::WavData wav;
  ASSERT_TRUE(sim::ReadWav(file, wav, 16 << 20));
  EXPECT_TRUE((wav.format == sim::WavFormat{2, 48000, 24}));
  ASSERT_EQ(wav.data.size(), 12000u * 2 * 3);
  // The recording starts at the third switch, which holds what the device
  // heard from its third buffer on.
  const auto from = heard.bytes.begin() + 2 * 480 * 6;
  const auto wrong = std::mismatch(wav.data.begin(), wav.data.end(), from);
  EXPECT_EQ(wrong.first, wav.data.end()) << "frame " << (wrong.first - wav.data.begin()) / 6 << " differs";
}

TEST_F(AsiohostStreamingTest, FilesAndFormatsTheDeviceCannotTake) {
  media::DsdAudio dsd;
  dsd.channels = 2;
  dsd.dsdRate = 2822400;
  dsd.sampleCount = 64;
  dsd.channelBytes.assign(2, std::vector<uint8_t>(8, 0x69));
  std::vector<uint8_t> blockZero = media::BuildDsf(dsd).value();
  std::fill(blockZero.begin() + 72, blockZero.begin() + 76, uint8_t{0});  // fmt: block size per channel
  std::vector<uint8_t> truncated = media::BuildWav(PatternAudio(48000, 24, 4800)).value();
  truncated.resize(truncated.size() / 2);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    DWORD bits;
    DWORD exitCode;
    const char* says;
  } kCases[] = {
      {"block0.dsf", blockZero, 32, 5, "DSF: fmt block size per channel 0 is outside"},
      {"truncated.wav", truncated, 24, 5, "WAV: data chunk"},
      {"22050.wav", media::BuildWav(PatternAudio(22050, 16, 2205)).value(), 16, 6,
       "does not offer 22050 Hz"},
      {"narrow.wav", media::BuildWav(PatternAudio(48000, 24, 480)).value(), 16, 6,
       "would lose bits in the driver's 16-bit ASIOSTInt16LSB"},
  };
  for (const auto& c : kCases) {
    SetBits(c.bits);
    const std::string file = Write(c.name, c.bytes);
    ProgramResult r = Run("play \"" + file + "\" --quiet");
    EXPECT_EQ(r.exitCode, c.exitCode) << c.name << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.says)) << c.name;
  }
}

// --- two programs, one device ---

// The driver of the other architecture registered beside this one, as the
// installer registers both; the two programs of each case play through
// whichever of the two drivers their architecture loads.
class TwoProgramsTest : public AsiohostStreamingTest {
 protected:
  void SetUp() override {
    AsiohostStreamingTest::SetUp();
    ASSERT_FALSE(test::PeerPath("").empty()) << "no build tree of the other architecture";
    PeerRegsvr32("/s");
  }
  void TearDown() override {
    PeerRegsvr32("/s /u");
    AsiohostStreamingTest::TearDown();
  }
  // The other architecture's regsvr32: syswow64 holds the 32-bit one, and a
  // 32-bit process reaches the 64-bit one through sysnative.
  static void PeerRegsvr32(const std::string& options) {
    const std::string exe = test::kOwnBits == 64 ? "C:\\windows\\syswow64\\regsvr32.exe"
                                                 : "C:\\windows\\sysnative\\regsvr32.exe";
    const std::string command = exe + " " + options + " \"" + test::PeerPath("asio\\" ORVI_PRODUCT "ASIO.dll") + "\"";
    ProgramResult r;
    ASSERT_TRUE(RunProgram(command, r)) << command;
    ASSERT_EQ(r.exitCode, 0u) << command << ": " << r.output;
  }
  static std::string Host(bool own) { return own ? ASIOHOST_EXE : test::PeerPath("tools\\asiohost\\asiohost.exe"); }

  // The status block as the panel reads it.
  static std::string BlockText() {
    orvi::UniqueHandle map(OpenFileMappingA(FILE_MAP_READ, FALSE, ORVI_PRODUCT "_20130107"));
    if (!map) return "no block";
    orvi::MappedView view(MapViewOfFile(map.get(), FILE_MAP_READ, 0, 0, 0));
    if (!view) return "no view";
    const DriverStatusBlock& b = *view.as<DriverStatusBlock>();
    return std::string(DriverStateText(b.dwState)) + " " + std::to_string(b.dwSampleRate) + " Hz " +
           std::to_string(b.dwBufferSize) + " frames " + std::to_string(b.dwBitsPerSample) + " bits";
  }
};

// While one program streams, another that opens the driver of either
// architecture is told at createBuffers that the device is in use; the first
// plays on untouched, every sample in place, with what the panel shows and the
// saved settings unchanged. Once it is done the other plays.
TEST_F(TwoProgramsTest, WhileOneStreamsTheOtherIsToldTheDeviceIsInUse) {
  const struct {
    const char* what;
    bool firstOwn, secondOwn;
  } kCases[] = {
      {"this architecture first, the other second", true, false},
      {"the other architecture first, this one second", false, true},
      {"two programs of this architecture", true, true},
  };
  SetBits(24);
  // Long enough for the second program to start while the first still plays:
  // a 32-bit program may run emulated, and then takes seconds.
  const media::PcmAudio longer = PatternAudio(48000, 24, 48000 * 4);
  const media::PcmAudio longest = PatternAudio(48000, 24, 48000 * 12);
  const media::PcmAudio shorter = PatternAudio(44100, 24, 44100 / 5);
  const std::string longFile = Write("first.wav", media::BuildWav(longer).value());
  const std::string longestFile = Write("first-longest.wav", media::BuildWav(longest).value());
  const std::string shortFile = Write("second.wav", media::BuildWav(shorter).value());
  const auto savedBits = [] {
    DWORD bits = 0, size = sizeof bits;
    RegGetValueA(HKEY_CURRENT_USER, kSettingsKey.c_str(), "BitsPerSample", RRF_RT_REG_DWORD, nullptr, &bits, &size);
    return bits;
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::LabBlock* lab = sim::Lab::Block();
    const std::string firstRecording = LabFile("first-played.wav");
    const bool slowSecond = (c.secondOwn ? test::kOwnBits : test::kPeerBits) == 32;
    const media::PcmAudio& firstSource = slowSecond ? longest : longer;
    const std::string& firstFile = slowSecond ? longestFile : longFile;
    // Where 32-bit code runs emulated (qemu), a 32-bit program takes both
    // cores for seconds while it starts, and one that streams keeps to no
    // native program's pace: when either program is 32-bit, the first plays
    // with periods of 100 ms, which that load cannot outlast. Two 64-bit
    // programs keep the 10 ms periods.
    const bool any32 = (c.firstOwn ? test::kOwnBits : test::kPeerBits) == 32 || slowSecond;
    const long firstBuffer = any32 ? 4800 : 480;
    bool streaming = false, stillPlaying = false;
    std::string shown, shownAfter;
    DWORD bitsBefore = 0;
    ProgramResult refused;
    const ProgramResult first = RunWithoutGaps([&] {
      Record(firstRecording);
      ProgramResult run;
      const std::string args = "play \"" + firstFile + "\" --quiet --buffer " + std::to_string(firstBuffer);
      std::thread firstRun([&] { run = RunHost(Host(c.firstOwn), args); });
      streaming = test::WaitFor([&] { return BlockText().rfind("RUNNING", 0) == 0; }, 20000);
      shown = BlockText();
      bitsBefore = savedBits();
      refused = streaming ? RunHost(Host(c.secondOwn), "play \"" + shortFile + "\" --quiet") : ProgramResult{};
      shownAfter = BlockText();
      stillPlaying = lab->streamActive != 0;
      firstRun.join();
      InterlockedExchange(&lab->recording, 0);
      return run;
    });
    ASSERT_TRUE(streaming) << "the first program never streamed: " << first.output;
    EXPECT_EQ(refused.exitCode, 4u) << refused.output;
    EXPECT_THAT(refused.output, HasSubstr("createBuffers: the device is in use by another program"));
    EXPECT_TRUE(stillPlaying) << "the first program had finished before the second was refused: the file is too short";
    EXPECT_EQ(shownAfter, shown) << "the panel shows the first program's stream";
    EXPECT_THAT(shown, HasSubstr("48000 Hz " + std::to_string(firstBuffer) + " frames 24 bits"));
    EXPECT_EQ(savedBits(), bitsBefore);
    EXPECT_EQ(first.exitCode, 0u) << first.output;
    EXPECT_THAT(first.output, HasSubstr("missed          0"));
    EXPECT_TRUE(PlayedExactly(firstRecording, firstSource, firstBuffer)) << first.output;

    // The device is free again: the second program plays.
    const std::string secondRecording = LabFile("second-played.wav");
    const ProgramResult second = RunWithoutGaps([&] {
      Record(secondRecording);
      ProgramResult run = RunHost(Host(c.secondOwn), "play \"" + shortFile + "\" --quiet --buffer 441");
      InterlockedExchange(&lab->recording, 0);
      return run;
    });
    EXPECT_EQ(second.exitCode, 0u) << second.output;
    EXPECT_TRUE(PlayedExactly(secondRecording, shorter, 441)) << second.output;
  }
}

}  // namespace

}  // namespace orvi
