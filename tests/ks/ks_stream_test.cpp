// Streaming through a KS pin of the simulated device the way the driver does:
// format set, pin instantiated, states up to RUN, a ring of eight packets kept
// two deep. What the device recorded must equal what was written, bit for bit,
// and the packets must complete at the pace of the sample clock.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ks/ks_aud_filter.h"
#include "platform/device_api.h"
#include "platform/unique_handle.h"
#include "sim/device_tree.h"
#include "sim/lab_state.h"
#include "sim/timed_queue.h"
#include "sim/wav_file.h"
#include "tests/support/wave_format.h"

namespace orvi {
namespace {

constexpr DWORD kRate = 48000;
constexpr WORD kChannels = 2;
constexpr WORD kBits = 24;
constexpr WORD kBlockAlign = kChannels * kBits / 8;
constexpr DWORD kFramesPerPacket = 480;  // 10 ms
constexpr DWORD kPacketBytes = kFramesPerPacket * kBlockAlign;
constexpr int kPackets = 200;  // two seconds
constexpr int kRing = 8;
constexpr int kInFlight = 2;

// Deterministic, non-repeating material: every byte of every packet differs
// from its neighbours, so a lost, doubled or shifted packet shows.
std::vector<uint8_t> Material(size_t bytes) {
  std::vector<uint8_t> data(bytes);
  uint32_t x = 0x12345678;
  for (uint8_t& b : data) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return data;
}

struct Packet {
  KSSTREAM_HEADER header = {};
  OVERLAPPED overlapped = {};
  UniqueHandle event;
};

// One run: the material written through the pin. Returns each completion's
// time after RUN (microseconds), the device's underruns and what it recorded.
struct RunResult {
  std::vector<int64_t> completions;
  // Refills this thread made only after the packet queued behind the one it
  // saw complete had completed too: the pin had run dry for want of it.
  int lateRefills = 0;
  LONG underruns = 0;
  sim::WavData recorded;
};

void StreamOnce(const std::vector<uint8_t>& material, RunResult& result) {
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  sim::LabBlock* lab = sim::Lab::Block();
  std::string recording = sim::Lab::Directory() + "\\ks-stream.wav";
  DeleteFileA(recording.c_str());
  std::memcpy(lab->recordFile, recording.c_str(), recording.size() + 1);
  lab->recording = 1;

  std::string path = sim::FilterPath(sim::DefaultProfile(), sim::GuidText(KSCATEGORY_AUDIO).c_str());
  HRESULT hr = E_FAIL;
  std::unique_ptr<CKsAudRenFilter> filter(new CKsAudRenFilter(path.c_str(), "", &hr));
  ASSERT_EQ(hr, S_OK);
  ASSERT_EQ(filter->Instantiate(), S_OK);
  ASSERT_EQ(filter->EnumeratePins(), S_OK);

  WAVEFORMATEX format = test::PcmFormat(kChannels, kBits, kRate);
  CKsAudPin* pin = filter->FindViablePin(&format, FORMAT_CHECK_ALL);
  ASSERT_NE(pin, nullptr);
  ASSERT_EQ(pin->SetFormat(&format), S_OK);
  ASSERT_EQ(pin->Instantiate(FALSE), S_OK);
  ASSERT_EQ(pin->Reset(), S_OK);
  for (KSSTATE state : {KSSTATE_ACQUIRE, KSSTATE_PAUSE}) ASSERT_EQ(pin->SetState(state), S_OK);

  std::array<std::vector<uint8_t>, kRing> buffers;
  std::array<Packet, kRing> ring;
  for (int i = 0; i < kRing; ++i) {
    buffers[i].resize(kPacketBytes);
    ring[i].event.reset(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  }
  auto submit = [&](int n) {
    Packet& p = ring[n % kRing];
    std::copy_n(material.begin() + static_cast<ptrdiff_t>(n) * kPacketBytes, kPacketBytes, buffers[n % kRing].begin());
    p.header = {};
    p.header.Size = sizeof(KSSTREAM_HEADER);
    p.header.Data = buffers[n % kRing].data();
    p.header.FrameExtent = kPacketBytes;
    p.header.DataUsed = kPacketBytes;
    p.overlapped = {};
    p.overlapped.hEvent = p.event.get();
    ResetEvent(p.event.get());
    return pin->WriteData(&p.header, &p.overlapped);
  };

  // The driver's streaming thread runs at time-critical priority; so does this
  // loop, so that a loaded machine delays the refills no more than the driver's.
  const int priority = GetThreadPriority(GetCurrentThread());
  dev::SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
  // Two packets queued before RUN, as the driver's pre-roll does.
  int submitted = 0;
  for (; submitted < kInFlight; ++submitted) ASSERT_EQ(submit(submitted), S_OK);
  const int64_t start = sim::NowMicroseconds();
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
  for (int done = 0; done < kPackets; ++done) {
    Packet& p = ring[done % kRing];
    ASSERT_EQ(WaitForSingleObject(p.event.get(), 2000), WAIT_OBJECT_0) << "packet " << done << " never completed";
    DWORD bytes = 0;
    ASSERT_TRUE(GetOverlappedResult(pin->m_handle, &p.overlapped, &bytes, FALSE)) << "packet " << done;
    result.completions.push_back(sim::NowMicroseconds() - start);
    if (done + 1 < submitted && WaitForSingleObject(ring[(done + 1) % kRing].event.get(), 0) == WAIT_OBJECT_0)
      ++result.lateRefills;
    // While the last packet is still queued: after it the pin runs dry.
    if (done == kPackets - 2) result.underruns = lab->underruns;
    if (submitted < kPackets) {
      ASSERT_EQ(submit(submitted++), S_OK);
    }
  }
  dev::SetThreadPriority(GetCurrentThread(), priority);
  pin->ClosePin();
  filter.reset();
  lab->recording = 0;
  ASSERT_TRUE(sim::ReadWav(recording, result.recorded, material.size() + 1)) << recording;
  sim::Lab::Reset();
}

TEST(KsStreamTest, RingOfEightPacketsTwoDeepPlaysBitExactOnTheSampleClock) {
  const std::vector<uint8_t> material = Material(static_cast<size_t>(kPackets) * kPacketBytes);
  constexpr double kPeriod = 1e6 * kFramesPerPacket / kRate;
  constexpr double kNominal = kPackets * kPeriod;
  // This thread refills the ring and judges the pace by when it wakes. A run
  // that fails while it woke more than half a period late, or refilled only
  // after the next packet had completed too (a loaded machine, or the 32-bit
  // emulation some hosts need), cannot judge the device: it is run again,
  // three times at most.
  for (int attempt = 1;; ++attempt) {
    RunResult r;
    StreamOnce(material, r);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const std::vector<int64_t>& t = r.completions;
    double longest = static_cast<double>(t[0]);
    std::vector<int64_t> intervals;
    for (size_t i = 1; i < t.size(); ++i) {
      intervals.push_back(t[i] - t[i - 1]);
      longest = std::max(longest, static_cast<double>(intervals.back()));
    }
    std::nth_element(intervals.begin(), intervals.begin() + intervals.size() / 2, intervals.end());
    const double median = static_cast<double>(intervals[intervals.size() / 2]);
    // When the stream ended, as the last few completions tell it: a late
    // wake-up of this thread at the very end does not make the device slow.
    double total = static_cast<double>(t.back());
    for (size_t k = t.size() - 5; k < t.size(); ++k)
      total = std::min(total, static_cast<double>(t[k]) + static_cast<double>(t.size() - 1 - k) * kPeriod);
    std::printf("attempt %d: %d packets of %lu frames: %.1f ms for %.1f ms nominal, median interval %.2f ms, longest "
                "%.2f ms, %d late refills, %ld underruns\n",
                attempt, kPackets, static_cast<unsigned long>(kFramesPerPacket), total / 1000, kNominal / 1000,
                median / 1000, longest / 1000, r.lateRefills, static_cast<long>(r.underruns));
    testing::Test::RecordProperty("attempts", attempt);

    EXPECT_EQ(r.recorded.format, (sim::WavFormat{kChannels, kRate, kBits}));
    // What was written is what was played. A pin that ran dry played silence
    // meanwhile and its recording holds that silence, so an underrun makes
    // the recording differ too: both are judged with the pace.
    const bool exact = r.recorded.data == material;

    // Pace: the last packet completes after the material's nominal duration,
    // and the completions are spread over it, not bunched; every refill in time.
    const bool paced = r.underruns == 0 && std::fabs(total - kNominal) <= kNominal * 0.05 &&
                       std::fabs(median - kPeriod) <= 2000.0;
    const bool late = longest > 1.5 * kPeriod || r.lateRefills > 0;
    // A recording that differs with no underrun is no matter of timing.
    if (!paced && (exact || r.underruns > 0) && late && attempt < 3) continue;
    SCOPED_TRACE(late ? "this thread woke late in every attempt" : "this thread woke in time");
    EXPECT_EQ(r.recorded.data.size(), material.size());
    EXPECT_TRUE(exact) << "the recording differs from what was written";
    EXPECT_EQ(r.underruns, 0);
    EXPECT_NEAR(total, kNominal, kNominal * 0.05) << "2 s of material took " << total / 1000 << " ms";
    EXPECT_NEAR(median, kPeriod, 2000.0) << "median interval between completions, us";
    break;
  }
}

}  // namespace

}  // namespace orvi
