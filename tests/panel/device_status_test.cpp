// The device's kernel service and HID keys as the control panel uses them, on
// the simulated device: the interface found by service name, the stream status
// it reports, and the volume key reports it acts on.
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ks/hid_device.h"
#include "ks/ks_aud_filter.h"
#include "panel/model/device_status.h"
#include "platform/device_api.h"
#include "sim/device_tree.h"
#include "sim/handle_table.h"
#include "sim/ks_object.h"
#include "sim/lab_state.h"
#include "platform/unique_handle.h"
#include "tests/support/peer_process.h"
#include "tests/support/wave_format.h"

namespace orvi {
namespace {

using namespace panel;

// A render pin of the device running a stereo stream, as the ASIO driver runs
// one; it ends with the object.
struct RenderStream {
  void Run(uint16_t bits, DWORD rate) {
    const std::string path = sim::FilterPath(sim::DefaultProfile(), sim::GuidText(KSCATEGORY_AUDIO).c_str());
    HRESULT hr = E_FAIL;
    filter.reset(new CKsAudRenFilter(path.c_str(), "", &hr));
    ASSERT_EQ(filter->Instantiate(), S_OK);
    ASSERT_EQ(filter->EnumeratePins(), S_OK);
    WAVEFORMATEX format = test::PcmFormat(2, bits, rate);
    pin = filter->FindViablePin(&format, FORMAT_CHECK_ALL);
    ASSERT_NE(pin, nullptr);
    ASSERT_EQ(pin->SetFormat(&format), S_OK);
    ASSERT_EQ(pin->Instantiate(FALSE), S_OK);
    ASSERT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
  }
  void Stop() {
    if (pin) pin->ClosePin();
    pin = nullptr;
  }
  ~RenderStream() { Stop(); }
  std::unique_ptr<CKsAudRenFilter> filter;
  CKsAudPin* pin = nullptr;
};

class DeviceStatusTest : public testing::Test {
 protected:
  void TearDown() override {
    CloseDeviceHandle(&device);
    sim::Lab::Reset();
  }
  void Plug(const char* profile = "{}") {
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug(profile, error)) << error;
  }
  StreamStatus Query(HRESULT expected) {
    StreamStatus s;
    EXPECT_EQ(QueryStreamStatus(&device, &s.value1, &s.value2, &s.sampleRate, &s.bits), expected);
    return s;
  }

  HANDLE device = INVALID_HANDLE_VALUE;
};

TEST_F(DeviceStatusTest, TheServiceNameFindsTheDevice) {
  const struct {
    const char* profile;
    const char* service;
    HRESULT result;
  } kCases[] = {
      {"{}", kHighSpeedService, S_OK},
      {"{}", "orvq71hs", S_OK},  // any case
      {"{}", kFullSpeedService, E_FAIL},
      {R"({"usb": {"product": "0x7170"}})", kFullSpeedService, S_OK},  // the full-speed twin
      {R"({"usb": {"product": "0x7170"}})", kHighSpeedService, E_FAIL},
      {R"({"service": {"names": []}})", kHighSpeedService, E_FAIL},  // a service that cannot be read
      {nullptr, kHighSpeedService, E_FAIL},                            // unplugged
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.profile ? c.profile : "unplugged") << " " << c.service);
    sim::Lab::Reset();
    if (c.profile) Plug(c.profile);
    device = INVALID_HANDLE_VALUE;
    EXPECT_EQ(OpenDeviceService(&device, c.service), c.result);
    EXPECT_EQ(device != INVALID_HANDLE_VALUE, c.result == S_OK);
    if (c.result == S_OK) {
      EXPECT_TRUE(sim::LookupHandle(device)) << "the device's own interface";
      EXPECT_EQ(CloseDeviceHandle(&device), TRUE);
      EXPECT_EQ(device, INVALID_HANDLE_VALUE);
    }
  }
  EXPECT_EQ(OpenDeviceService(nullptr, kHighSpeedService), E_FAIL);
  // Closing what is closed closes nothing and answers the handle's value.
  EXPECT_EQ(CloseDeviceHandle(&device), static_cast<BOOL>(reinterpret_cast<INT_PTR>(INVALID_HANDLE_VALUE)));
}

// What the device plays, as its driver reports it: nothing, then the stream of
// a render pin running at 96000 Hz with 24 bits.
TEST_F(DeviceStatusTest, TheStreamStatusIsWhatTheDevicePlays) {
  Plug();
  ASSERT_EQ(OpenDeviceService(&device, kHighSpeedService), S_OK);
  StreamStatus s = Query(S_OK);
  EXPECT_EQ(s.value1, 0u);

  RenderStream stream;
  ASSERT_NO_FATAL_FAILURE(stream.Run(24, 96000));
  s = Query(S_OK);
  EXPECT_EQ(s.value1, 1u);
  EXPECT_EQ(s.value2, 2u);
  EXPECT_EQ(s.sampleRate, 96000u);
  EXPECT_EQ(s.bits, 24u);
  stream.Stop();
  EXPECT_EQ(Query(S_OK).value1, 0u) << "the stream ended";
}

// The stream another process plays, seen from this one: the other
// architecture's copy of this program runs a render pin (as the ASIO driver
// in a host would) until told to stop.
TEST_F(DeviceStatusTest, TheStreamOfAnotherProcessIsReported) {
  const std::string peer = test::PeerPath("tests\\panel\\panel_tests.exe");
  ASSERT_FALSE(peer.empty()) << "no peer tree configured";
  Plug();
  const std::string tag = std::to_string(GetCurrentProcessId());
  UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, ("OrviStreamReady" + tag).c_str()));
  UniqueHandle finish(CreateEventA(nullptr, TRUE, FALSE, ("OrviStreamFinish" + tag).c_str()));
  SetEnvironmentVariableA("ORVI_TEST_STREAM_CHILD", tag.c_str());
  std::string command = "\"" + peer + "\" --gtest_filter=StreamingChild.RunsARenderPin";
  STARTUPINFOA si{sizeof si};
  PROCESS_INFORMATION pi{};
  const BOOL started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
  SetEnvironmentVariableA("ORVI_TEST_STREAM_CHILD", nullptr);
  ASSERT_TRUE(started) << command;
  UniqueHandle child(pi.hProcess);
  CloseHandle(pi.hThread);
  HANDLE waits[] = {ready.get(), child.get()};
  ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 20000), WAIT_OBJECT_0) << "the other process never ran its pin";
  ASSERT_EQ(OpenDeviceService(&device, kHighSpeedService), S_OK);
  const StreamStatus s = Query(S_OK);
  SetEvent(finish.get());
  EXPECT_EQ(s.value1, 1u);
  EXPECT_EQ(s.sampleRate, 192000u);
  EXPECT_EQ(s.bits, 32u);
  EXPECT_EQ(WaitForSingleObject(child.get(), 20000), WAIT_OBJECT_0);
  DWORD code = 1;
  GetExitCodeProcess(child.get(), &code);
  EXPECT_EQ(code, 0u);
}

// The other process's half: exists only where ORVI_TEST_STREAM_CHILD names
// the parent's events.
class StreamingChild : public testing::Test {
 public:
  void TestBody() override {
    char tag[32] = {};
    ASSERT_NE(GetEnvironmentVariableA("ORVI_TEST_STREAM_CHILD", tag, sizeof tag), 0u);
    UniqueHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string("OrviStreamReady") + tag).c_str()));
    UniqueHandle finish(OpenEventA(SYNCHRONIZE, FALSE, (std::string("OrviStreamFinish") + tag).c_str()));
    ASSERT_TRUE(ready && finish);
    RenderStream stream;
    ASSERT_NO_FATAL_FAILURE(stream.Run(32, 192000));
    SetEvent(ready.get());
    EXPECT_EQ(WaitForSingleObject(finish.get(), 20000), WAIT_OBJECT_0);
  }
};

const bool g_streamingChildRegistered = [] {
  char tag[4] = {};
  if (GetEnvironmentVariableA("ORVI_TEST_STREAM_CHILD", tag, sizeof tag) == 0) return false;
  testing::RegisterTest("StreamingChild", "RunsARenderPin", nullptr, nullptr, __FILE__, __LINE__,
                        []() -> testing::Test* { return new StreamingChild; });
  return true;
}();

TEST_F(DeviceStatusTest, EitherPropertySetAndAtLeast48Bytes) {
  const struct {
    const char* what;
    const char* profile;
    ULONG shortReply;  // bytes the first set's answer is cut to; 0: whole
    HRESULT result;
  } kCases[] = {
      {"first set", R"({"service": {"stream_status": "first"}})", 0, S_OK},
      {"second set only", R"({"service": {"stream_status": "second"}})", 0, S_OK},
      {"neither set", R"({"service": {"stream_status": "none"}})", 0, E_FAIL},
      {"48 bytes", "{}", 48, S_OK},
      {"47 bytes", "{}", 47, E_FAIL},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    sim::Lab::Reset();
    Plug(c.profile);
    ASSERT_EQ(OpenDeviceService(&device, kHighSpeedService), S_OK);
    InterlockedExchange(&sim::Lab::Block()->streamActive, 1);
    InterlockedExchange(&sim::Lab::Block()->streamRate, 44100);
    if (c.shortReply) {
      auto ks = std::dynamic_pointer_cast<sim::KsObject>(sim::LookupHandle(device));
      ASSERT_TRUE(ks);
      ks->InjectFault({0xE6603581, 0x00FC, 0x4922, {0x8D, 0x34, 0x08, 0xD2, 0xBE, 0x6B, 0xF4, 0x2A}}, 0x5000,
                      sim::PropertyFault::Short(c.shortReply));
    }
    const StreamStatus s = Query(c.result);
    if (c.result == S_OK) {
      EXPECT_EQ(s.value1, 1u);
      EXPECT_EQ(s.sampleRate, 44100u);
    }
    CloseDeviceHandle(&device);
  }
  // Missing outputs or handle.
  uint32_t v = 0;
  HANDLE none = INVALID_HANDLE_VALUE;
  HANDLE null = nullptr;
  EXPECT_EQ(QueryStreamStatus(&none, &v, &v, &v, &v), E_FAIL);
  EXPECT_EQ(QueryStreamStatus(&null, &v, &v, &v, &v), E_FAIL);
  EXPECT_EQ(QueryStreamStatus(nullptr, &v, &v, &v, &v), E_FAIL);
  EXPECT_EQ(QueryStreamStatus(&device, nullptr, &v, &v, &v), E_FAIL);
}

// The volume keys: a press and a release each, as the device's HID log holds
// them, of the device's output report length.
TEST_F(DeviceStatusTest, VolumeKeyReportsPressAndRelease) {
  const struct {
    const char* profile;
    uint32_t written;
  } kCases[] = {
      {"{}", 64},
      {R"({"hid": {"output_report": 8}})", 8},
      {R"({"hid": {"output_report": 100}})", 100},  // zero-padded; the log keeps the first 64
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile);
    sim::Lab::Reset();
    Plug(c.profile);
    HidDevice hid;
    USHORT in = 0, out = 0;
    ASSERT_EQ(OpenHidDevice(&hid, 0x3F57, 0x7171, &in, &out), 1);
    const uint32_t before = sim::Lab::Block()->hidLogCount;
    WriteVolumeUpReport(hid, true);
    EXPECT_EQ(sim::Lab::Block()->volumeKey, 1);
    WriteVolumeUpReport(hid, false);
    WriteVolumeDownReport(hid, true);
    EXPECT_EQ(sim::Lab::Block()->volumeKey, 2);
    WriteVolumeDownReport(hid, false);
    EXPECT_EQ(sim::Lab::Block()->volumeKey, 0);
    const std::vector<sim::HidLogEntry> log = sim::Lab::HidReports(before);
    ASSERT_EQ(log.size(), 4u);
    const uint8_t keys[] = {0x01, 0x00, 0x02, 0x00};
    for (size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(log[i].length, c.written) << i;
      const uint8_t expected[] = {0x00, 0xF6, 0x61, keys[i], 0, 0, 0, 0};
      EXPECT_EQ(std::memcmp(log[i].bytes, expected, sizeof expected), 0) << i;
    }
    EXPECT_EQ(sim::Lab::Block()->volumeSteps, 0) << "one step up, one down";
    CloseHidDevice(&hid);
  }
  // A closed record, or one whose output report length is 0, writes nothing.
  Plug();
  const uint32_t before = sim::Lab::Block()->hidLogCount;
  HidDevice closed;
  WriteVolumeUpReport(closed, true);
  HidDevice silent;
  USHORT in = 0, out = 0;
  ASSERT_EQ(OpenHidDevice(&silent, 0x3F57, 0x7171, &in, &out), 1);
  silent.wOutputReportLength = 0;
  WriteVolumeDownReport(silent, true);
  CloseHidDevice(&silent);
  EXPECT_EQ(sim::Lab::Block()->hidLogCount, static_cast<LONG>(before));
}

}  // namespace

}  // namespace orvi
