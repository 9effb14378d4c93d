// The endpoint manager on the simulated device's Windows audio endpoints: the
// device's endpoints found among the system's, their controls, formats,
// levels, mute and input, the notifications the main dialog gets, and nothing
// left alive once the manager is gone. This test program runs as Windows 7
// (the prefix's per-program version), a version of the class the manager
// works on; other versions are run in a child process (os_class_test).
#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ks/hid_device.h"
#include "panel/model/device_status.h"
#include "panel/model/endpoint_manager.h"
#include "panel/model/messages.h"
#include "platform/com_ptr.h"
#include "platform/device_api.h"
#include "sim/endpoints/endpoints.h"
#include "sim/lab_state.h"
#include "tests/sim/endpoint_client.h"

namespace orvi {
namespace {

using namespace panel;
using test::kLineConnector;

// The formats test reads the integer PCM block back under this key, and the property test plants
// blobs of the wrong size under it.
constexpr PROPERTYKEY kDeviceFormatKey = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};
// SetRenderFormat also leaves a block here: the 32-bit float form of the same rate and channels.
constexpr PROPERTYKEY kEngineFormatKey = {
    {0xE4870E26, 0x3CC5, 0x4CD2, {0xBA, 0x46, 0xCA, 0x0A, 0x9A, 0x70, 0xED, 0x04}}, 0};

// Binary mode hands the JSON over byte for byte. A name that cannot be opened gives an empty
// string.
std::string ProfileFile(const char* name) {
  std::ifstream in(std::string(ORVI_SOURCE_DIR) + "\\sim\\profiles\\" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A window the manager posts to, and a pump that waits for one message.
class Owner {
 public:
  // A message-only window is never shown and gets no broadcasts. Its messages land in the queue of
  // the thread that created it, so Drain and WaitFor must run on that same thread.
  Owner() { m_hwnd = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr); }
  ~Owner() {
    if (m_hwnd) DestroyWindow(m_hwnd);
  }
  // A copy would destroy the same window twice.
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  HWND get() const { return m_hwnd; }
  // Drops what arrived so far.
  void Drain() {
    MSG msg;
    // Messages are removed without being dispatched, so no window procedure sees them.
    while (PeekMessageA(&msg, m_hwnd, 0, 0, PM_REMOVE)) {
    }
  }
  // Every other message met on the way is removed and lost, so two messages can only be awaited in
  // the order they arrive. One that was already queued counts as well, which is why the tests call
  // Drain before the action they watch.
  bool WaitFor(UINT message, DWORD ms) {
    const ULONGLONG until = GetTickCount64() + ms;
    for (;;) {
      MSG msg;
      // The queue is emptied before the clock is read, so a message that is already there is found
      // even with a wait of 0 ms.
      while (PeekMessageA(&msg, m_hwnd, 0, 0, PM_REMOVE)) {
        if (msg.message == message) return true;
      }
      if (GetTickCount64() >= until) return false;
      // Sleeps until something new is posted or 10 ms pass, so the deadline is checked regularly
      // and overrun only slightly.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_POSTMESSAGE);
    }
  }

 private:
  HWND m_hwnd = nullptr;
};

// The endpoint tests' fixture, with the manager gone before its checks.
class EndpointManagerTest : public test::EndpointTest {
 protected:
  void TearDown() override {
    // This runs after a failed ASSERT too. The owner window is a member, so it outlives the
    // manager that posts to it.
    manager.reset();
    EndpointTest::TearDown();
  }
  HRESULT Find() {
    // The manager is kept between calls, so a second Find in one test reaches an object that may
    // already be matched. A test that wants a new search resets the manager first.
    if (!manager) manager = std::make_unique<CEndpointManager>(owner.get());
    return manager->FindEndpoints(0x3F57, 0x7171, 1, &render, &capture, &done);
  }
  // The 40-byte block under `key` of the device's first endpoint of `flow`.
  static WAVEFORMATEXTENSIBLE ReadFormat(EDataFlow flow, const PROPERTYKEY& key, UINT index) {
    // Reads through an enumerator of its own, so the tests see what was stored and not what the
    // manager remembers. `index` counts the active endpoints of `flow`, as EndpointInfo::nIndex
    // does. On failure the block stays all zero.
    WAVEFORMATEXTENSIBLE block{};
    ComPtr<IMMDeviceEnumerator> e;
    ComPtr<IMMDeviceCollection> c;
    ComPtr<IMMDevice> d;
    ComPtr<IPropertyStore> store;
    // Each call needs the pointer the one before it filled; the || chain stops at the first
    // failure, so no null pointer is used.
    if (FAILED(dev::CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     e.put_void())) ||
        FAILED(e->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, c.put())) || FAILED(c->Item(index, d.put())) ||
        FAILED(d->OpenPropertyStore(STGM_READ, store.put()))) {
      ADD_FAILURE() << "the endpoint cannot be read";
      return block;
    }
    PROPVARIANT v;
    PropVariantInit(&v);
    // A longer blob is accepted and its first 40 bytes taken; a shorter one leaves the block zero.
    if (SUCCEEDED(store->GetValue(key, &v)) && v.vt == VT_BLOB && v.blob.cbSize >= sizeof block) {
      std::memcpy(&block, v.blob.pBlobData, sizeof block);
    }
    // This frees the blob's memory, so the copy has to come first.
    PropVariantClear(&v);
    return block;
  }

  Owner owner;
  std::unique_ptr<CEndpointManager> manager;
  // 7 is neither TRUE nor FALSE, so a 7 found after a call shows that the call did not write that
  // output.
  BOOL render = 7, capture = 7, done = 7;
};

TEST_F(EndpointManagerTest, FindsTheDevicesEndpointsAndTheirControls) {
  ASSERT_EQ(Find(), S_OK);
  EXPECT_EQ(render, TRUE);
  EXPECT_EQ(capture, TRUE);
  EXPECT_EQ(done, TRUE);
  // The counts are asserted, not just expected, because the records are indexed right below.
  ASSERT_EQ(manager->RenderCount(), 1u) << "the other vendor's speakers are not the device's";
  ASSERT_EQ(manager->CaptureCount(), 2u);
  const EndpointInfo& speakers = manager->Render(0);
  EXPECT_STREQ(speakers.szFriendlyName, L"Speakers (Orvi Q-7x)");
  EXPECT_NE(speakers.pLevel.get(), nullptr);
  EXPECT_NE(speakers.pMute.get(), nullptr);
  EXPECT_LT(speakers.afMin[0], speakers.afMax[0]);
  EXPECT_LT(speakers.afMin[1], speakers.afMax[1]);
  const EndpointInfo& line = manager->Capture(0);
  const EndpointInfo& spdif = manager->Capture(1);
  EXPECT_STREQ(line.szFriendlyName, L"Line In (Orvi Q-7x)");
  EXPECT_STREQ(spdif.szFriendlyName, L"SPDIF Rx (Orvi Q-7x)");
  EXPECT_TRUE(IsEqualGUID(line.guidConnector, kLineConnector));
  EXPECT_FALSE(IsEqualGUID(spdif.guidConnector, kLineConnector));
  EXPECT_NE(line.pLevel.get(), nullptr) << "the line input has a volume";
  EXPECT_EQ(spdif.pLevel.get(), nullptr) << "the digital input has none";
  for (const EndpointInfo* input : {&line, &spdif}) {
    EXPECT_NE(input->pMute.get(), nullptr);
    EXPECT_NE(input->pInputSelector.get(), nullptr);
  }
  // The selector is set by part id, so two inputs sharing one could not be told apart when the
  // selection is read back.
  EXPECT_NE(line.nPartId, spdif.nPartId) << "each input feeds the multiplexer through a part of its own";

  // Once matched, a call does nothing, not even to its outputs.
  render = capture = done = 7;
  EXPECT_EQ(Find(), S_OK);
  EXPECT_EQ(render, 7);
  // The manager is matched by now and would otherwise return S_OK at once, so this shows that the
  // output pointers are checked before that shortcut.
  BOOL* none = nullptr;
  EXPECT_EQ(manager->FindEndpoints(0x3F57, 0x7171, 1, none, &capture, &done), E_FAIL);
}

TEST_F(EndpointManagerTest, WhatEachDeviceShapeFinds) {
  // S_OK takes at least one record in either direction, while `done` follows playback alone: a
  // device that only records gives S_OK with `done` FALSE. The unplugged row must stay last,
  // because the check after the loop goes on with its unmatched manager.
  const struct {
    const char* profile;  // a file of sim/profiles; null: unplugged
    HRESULT result;
    BOOL render, capture, done;
    uint32_t renders, captures;
  } kCases[] = {
      {"endpoints-playback-only.json", S_OK, TRUE, FALSE, TRUE, 1, 0},
      {"endpoints-recording-only.json", S_OK, FALSE, TRUE, FALSE, 0, 2},
      {"endpoints-nine-playback.json", S_OK, TRUE, FALSE, TRUE, 8, 0},  // the ninth is ignored
      {"endpoints-lower-case.json", S_OK, TRUE, TRUE, TRUE, 1, 2},
      {"endpoints-wrong-flow.json", S_OK, FALSE, TRUE, FALSE, 0, 1},  // those endpoints get no record
      {nullptr, E_FAIL, FALSE, FALSE, FALSE, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.profile ? c.profile : "unplugged");
    // A matched manager would skip the search and leave the outputs of the previous row in place,
    // so each row starts with a new one.
    manager.reset();
    sim::Lab::Reset();
    if (c.profile) Plug(ProfileFile(c.profile));
    EXPECT_EQ(Find(), c.result);
    EXPECT_EQ(render, c.render);
    EXPECT_EQ(capture, c.capture);
    EXPECT_EQ(done, c.done);
    EXPECT_EQ(manager->RenderCount(), c.renders);
    EXPECT_EQ(manager->CaptureCount(), c.captures);
    EXPECT_EQ(manager->Matched(), c.result == S_OK) << "a failed search is tried again next time";
  }
  // Unplugged, then plugged: the next call searches again and finds it.
  Plug("{}");
  // No reset here: this is the same manager whose search just failed.
  EXPECT_EQ(Find(), S_OK);
  EXPECT_EQ(manager->RenderCount(), 1u);
}

TEST_F(EndpointManagerTest, FormatsAreWrittenAsPcmAndAsTheEnginesFloat) {
  ASSERT_EQ(Find(), S_OK);
  ASSERT_EQ(manager->SetRenderFormat(24, 96000), S_OK);
  uint32_t channels = 0, rate = 0, bits = 0, mask = 0;
  ASSERT_EQ(manager->GetRenderFormat(&channels, &rate, &bits, &mask), S_OK);
  EXPECT_EQ(channels, 2u);
  EXPECT_EQ(rate, 96000u);
  EXPECT_EQ(bits, 24u);
  // Mask 3 is front left (1) plus front right (2).
  EXPECT_EQ(mask, 3u);
  // The place in the system's list of active endpoints, which also holds another vendor's
  // speakers, so it need not be 0 like the manager's own index.
  const UINT index = manager->Render(0).nIndex;
  const WAVEFORMATEXTENSIBLE pcm = ReadFormat(eRender, kDeviceFormatKey, index);
  // 2 channels of 3 bytes make a 6-byte frame, and 6 x 96000 = 576000 bytes a second.
  EXPECT_EQ(pcm.Format.nBlockAlign, 6u);
  EXPECT_EQ(pcm.Format.nAvgBytesPerSec, 576000u);
  EXPECT_EQ(pcm.Samples.wValidBitsPerSample, 24u);
  const WAVEFORMATEXTENSIBLE mix = ReadFormat(eRender, kEngineFormatKey, index);
  // The engine's samples take 4 bytes whatever the device's bit depth: 2 x 4 = 8 bytes a frame,
  // and 8 x 96000 = 768000 bytes a second.
  EXPECT_EQ(mix.Format.nBlockAlign, 8u);
  EXPECT_EQ(mix.Format.nAvgBytesPerSec, 768000u);
  EXPECT_EQ(mix.Format.wBitsPerSample, 32u);
  EXPECT_EQ(mix.SubFormat.Data1, 3u) << "IEEE float";

  ASSERT_EQ(manager->SetCaptureFormat(1, 16, 44100), S_OK);
  ASSERT_EQ(manager->GetCaptureFormat(1, &channels, &rate, &bits, &mask), S_OK);
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(bits, 16u);
  // The count itself is the first index without a record.
  const uint32_t past = manager->CaptureCount();
  EXPECT_EQ(manager->GetCaptureFormat(past, &channels, &rate, &bits, &mask), E_FAIL);
  EXPECT_EQ(manager->SetCaptureFormat(past, 16, 44100), E_FAIL);
  EXPECT_EQ(manager->GetRenderFormat(nullptr, &rate, &bits, &mask), E_FAIL);
}

TEST_F(EndpointManagerTest, LevelsAreClampedToTheirRangeAndMuteAndInputFollowTheControls) {
  ASSERT_EQ(Find(), S_OK);
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  ASSERT_EQ(manager->GetRenderVolume(&left, &right, &minimum, &maximum, &step), S_OK);
  EXPECT_LT(minimum, maximum);
  EXPECT_GT(step, 0.0f);
  // One channel goes over the range and the other under it in the same call, so each must be
  // clamped by itself. Being out of range is not an error.
  EXPECT_EQ(manager->SetRenderVolume(maximum + 10, minimum - 10), S_OK);
  ASSERT_EQ(manager->GetRenderVolume(&left, &right, &minimum, &maximum, &step), S_OK);
  EXPECT_EQ(left, maximum) << "above the maximum gives the maximum";
  EXPECT_EQ(right, minimum) << "below the minimum gives the minimum";
  EXPECT_EQ(manager->GetCaptureVolume(0, &left, &right, &minimum, &maximum, &step), S_OK);
  // The two inputs are 0 and 1, so 2 is the first index past them.
  EXPECT_EQ(manager->GetCaptureVolume(2, &left, &right, &minimum, &maximum, &step), E_FAIL);
  EXPECT_EQ(manager->GetRenderVolume(nullptr, &right, &minimum, &maximum, &step), E_FAIL);

  // Starts as TRUE so that the FALSE below can only come from the call.
  BOOL mute = TRUE;
  ASSERT_EQ(manager->GetCaptureMute(0, &mute), S_OK);
  EXPECT_EQ(mute, FALSE);
  // Set on the control itself and read through the manager, which must therefore ask the control
  // each time and not keep an earlier answer.
  ASSERT_EQ(manager->Capture(0).pMute->SetMute(TRUE, nullptr), S_OK);
  ASSERT_EQ(manager->GetCaptureMute(0, &mute), S_OK);
  EXPECT_EQ(mute, TRUE);
  EXPECT_EQ(manager->GetCaptureMute(2, &mute), E_FAIL);

  uint32_t input = 9;
  // Going to 1 and then back to 0 makes at least the second step a real change, whichever input
  // was selected at first. Both go through the selector of record 0, since the inputs share one
  // multiplexer. It takes a part id, and GetSelectedInput turns that back into a record index.
  for (uint32_t i : {1u, 0u}) {
    ASSERT_EQ(manager->Capture(0).pInputSelector->SetSelection(manager->Capture(i).nPartId, nullptr), S_OK);
    ASSERT_EQ(manager->GetSelectedInput(&input), S_OK);
    EXPECT_EQ(input, i);
  }
  EXPECT_EQ(manager->GetSelectedInput(nullptr), E_FAIL);
}

// A level the device reports that is not a finite number is refused: the read
// fails, so no page shows it and no remote reply carries it.
TEST_F(EndpointManagerTest, ALevelThatIsNotAFiniteNumberIsRefused) {
  ASSERT_EQ(Find(), S_OK);
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  // A good read first, so the failures below come from the planted values. NaN compares false with
  // both ends of a range, so clamping alone would let it through.
  ASSERT_EQ(manager->GetRenderVolume(&left, &right, &minimum, &maximum, &step), S_OK);
  sim::LabBlock* lab = sim::Lab::Block();
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    LONG bits = 0;
    // The bit pattern is copied, not the value converted, because InterlockedExchange works on a
    // LONG.
    std::memcpy(&bits, &bad, sizeof bits);
    for (sim::PartSlot& part : lab->parts) {
      // Only the first level of each part is replaced: one bad level is enough to fail the whole
      // read, for playback and recording alike.
      if (part.state == 2) InterlockedExchange(&part.levels[0], bits);
    }
    EXPECT_EQ(manager->GetRenderVolume(&left, &right, &minimum, &maximum, &step), E_UNEXPECTED) << bad;
    EXPECT_EQ(manager->GetCaptureVolume(0, &left, &right, &minimum, &maximum, &step), E_UNEXPECTED) << bad;
  }
}

// A topology that loops or stops short holds no walk: the walks take a fixed
// number of steps, and an endpoint whose walk fails gets no record.
TEST_F(EndpointManagerTest, TopologiesThatLoopOrStopShort) {
  // The two kinds end differently. A path that loops uses up its steps and its endpoint still gets
  // a record, while a path that stops short fails and leaves none, so the search finds nothing and
  // returns E_FAIL.
  const struct {
    const char* what;
    const char* endpoint;
    HRESULT result;
    uint32_t renders, captures;
  } kCases[] = {
      {"playback path looping back before any connector",
       R"({"name": "Loop", "flow": "render", "loop_to": "0x20001", "parts": [
           {"id": "0x10001", "kind": "connector"}, {"id": "0x20001", "kind": "part"},
           {"id": "0x20002", "kind": "volume"}]})",
       S_OK, 1, 0},
      {"playback path ending after the volume",
       R"({"name": "Short", "flow": "render", "parts": [
           {"id": "0x10001", "kind": "connector"}, {"id": "0x20001", "kind": "part"},
           {"id": "0x20002", "kind": "volume"}]})",
       E_FAIL, 0, 0},
      {"recording path looping at the multiplexer",
       R"({"name": "Loop", "flow": "capture", "loop_to": "0x20004", "parts": [
           {"id": "0x10002", "kind": "connector", "sub": "line-connector"}, {"id": "0x20004", "kind": "part"},
           {"id": "0x20005", "kind": "mute"}, {"id": "0x20006", "kind": "volume"}, {"id": "0x20007", "kind": "mux", "sub": "mux"}]})",
       S_OK, 0, 1},
      {"recording path ending at the multiplexer",
       R"({"name": "Short", "flow": "capture", "parts": [
           {"id": "0x10003", "kind": "connector", "sub": "spdif"}, {"id": "0x20009", "kind": "part"},
           {"id": "0x2000A", "kind": "mute"}, {"id": "0x20007", "kind": "mux", "sub": "mux"}]})",
       E_FAIL, 0, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    manager.reset();
    sim::Lab::Reset();
    // The profile lists this one endpoint, so the counts speak for it alone.
    Plug(std::string(R"({"endpoints": [)") + c.endpoint + "]}");
    EXPECT_EQ(Find(), c.result);
    EXPECT_EQ(manager->RenderCount(), c.renders);
    EXPECT_EQ(manager->CaptureCount(), c.captures);
  }
}

// Property values of another type or size than the manager reads: a text
// is cut to its buffer, a blob copied as far as it goes, another type leaves
// the field as it was; the hardware id is matched only as far as it was read.
TEST_F(EndpointManagerTest, PropertyValuesOfAnotherTypeOrSize) {
  // The search matches the vendor and product ids against the text under this key.
  constexpr PROPERTYKEY kHardwareIdKey = {
      {0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};
  const std::wstring longName(600, L'N');
  // The ids start at character 300, past the 260 that are read; in earlyMatch they fill the first
  // 23 of 623.
  const std::wstring lateMatch = std::wstring(300, L'x') + L"VID_3F57&PID_7171&MI_01";
  const std::wstring earlyMatch = L"VID_3F57&PID_7171&MI_01" + std::wstring(600, L'x');
  // One blob is shorter and one longer than the 40-byte format field.
  std::vector<uint8_t> shortBlob(10, 0x11), longBlob(100, 0x22);
  // `vt` decides which of the other members is used. The pointers borrow the strings and vectors
  // above, which must outlive the table.
  struct Value {
    VARTYPE vt;
    ULONG number;
    const std::wstring* text;
    std::vector<uint8_t>* blob;
  };
  const struct {
    const char* what;
    PROPERTYKEY key;
    Value value;
    BOOL renderFound;
    std::function<void(const EndpointInfo&)> check;
  } kCases[] = {
      {"a friendly name that is a number", PKEY_Device_FriendlyName, {VT_UI4, 7, nullptr, nullptr}, TRUE,
       [](const EndpointInfo& r) { EXPECT_STREQ(r.szFriendlyName, L""); }},
      {"a friendly name of 600 characters", PKEY_Device_FriendlyName, {VT_LPWSTR, 0, &longName, nullptr}, TRUE,
       [&](const EndpointInfo& r) { EXPECT_EQ(std::wstring(r.szFriendlyName), longName.substr(0, 259)); }},
      {"a device format of 10 bytes", kDeviceFormatKey, {VT_BLOB, 0, nullptr, &shortBlob}, TRUE,
       [](const EndpointInfo& r) {
         // Bytes 0 to 9 come from the blob, so 9 is the last one copied and 10 the first left
         // alone.
         const auto* bytes = reinterpret_cast<const uint8_t*>(&r.wfxDevice);
         EXPECT_EQ(bytes[9], 0x11);
         EXPECT_EQ(bytes[10], 0) << "the rest stays zero";
       }},
      {"a device format of 100 bytes", kDeviceFormatKey, {VT_BLOB, 0, nullptr, &longBlob}, TRUE,
       [](const EndpointInfo& r) { EXPECT_EQ(reinterpret_cast<const uint8_t*>(&r.wfxDevice)[39], 0x22); }},
      {"a hardware id that is a number", kHardwareIdKey, {VT_UI4, 7, nullptr, nullptr}, FALSE, nullptr},
      {"the ids beyond the 260 characters read", kHardwareIdKey, {VT_LPWSTR, 0, &lateMatch, nullptr}, FALSE, nullptr},
      {"the ids within them, in a longer text", kHardwareIdKey, {VT_LPWSTR, 0, &earlyMatch, nullptr}, TRUE, nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    manager.reset();
    // A value planted by the row before would otherwise still be there and affect this one.
    sim::endpoints::ClearPlantedProperties();
    PROPVARIANT v;
    PropVariantInit(&v);
    v.vt = c.value.vt;
    if (c.value.vt == VT_UI4) v.ulVal = c.value.number;
    // The variant only borrows this memory, so PropVariantClear must not be called on it: it would
    // free what the string or vector owns.
    if (c.value.vt == VT_LPWSTR) v.pwszVal = const_cast<wchar_t*>(c.value.text->c_str());
    if (c.value.vt == VT_BLOB) {
      v.blob.cbSize = static_cast<ULONG>(c.value.blob->size());
      v.blob.pBlobData = c.value.blob->data();
    }
    sim::endpoints::PlantProperty(L"Speakers (Orvi Q-7x)", c.key, v);  // copied: v stays ours
    // Only the speakers get the planted value, so losing them still leaves the recording side to
    // make the search succeed.
    EXPECT_EQ(Find(), S_OK) << "the recording endpoints are found in any case";
    EXPECT_EQ(render, c.renderFound);
    if (c.renderFound && c.check) {
      ASSERT_EQ(manager->RenderCount(), 1u);
      c.check(manager->Render(0));
    }
  }
  sim::endpoints::ClearPlantedProperties();
}

TEST_F(EndpointManagerTest, WithoutAMultiplexerThereIsNoInputToSelect) {
  manager.reset();
  sim::Lab::Reset();
  Plug(ProfileFile("endpoints-no-mux.json"));
  ASSERT_EQ(Find(), S_OK);
  ASSERT_GT(manager->CaptureCount(), 0u);
  uint32_t input = 9;
  EXPECT_EQ(manager->GetSelectedInput(&input), E_FAIL);
  // The output is set to 0 even though the call fails, so 0 alone does not mean that input 0 is
  // selected.
  EXPECT_EQ(input, 0u);
}

// The main dialog hears of volume changes (its own, another program's, the
// device's keys) and of endpoints that became active.
TEST_F(EndpointManagerTest, NotificationsReachTheOwnerWindow) {
  ASSERT_EQ(Find(), S_OK);
  owner.Drain();
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  ASSERT_EQ(manager->GetRenderVolume(&left, &right, &minimum, &maximum, &step), S_OK);
  // The minimum serves twice: it is a change to be told of, and it leaves room for the step up
  // that the key makes below.
  EXPECT_EQ(manager->SetRenderVolume(minimum, minimum), S_OK);
  EXPECT_TRUE(owner.WaitFor(WMU_VOLUME_CHANGED, 5000)) << "after its own level change";

  HidDevice hid;
  USHORT in = 0, out = 0;
  ASSERT_EQ(OpenHidDevice(&hid, 0x3F57, 0x7171, &in, &out), 1);
  // Messages left from the level change above would otherwise satisfy the next wait.
  owner.Drain();
  WriteVolumeUpReport(hid, true);
  WriteVolumeUpReport(hid, false);
  CloseHidDevice(&hid);
  EXPECT_TRUE(owner.WaitFor(WMU_VOLUME_CHANGED, 5000)) << "after the device's Volume + key";
  float after = 0;
  ASSERT_EQ(manager->GetRenderVolume(&after, &right, &minimum, &maximum, &step), S_OK);
  // Holds only because the level was at the minimum before the key. The release adds no step of
  // its own.
  EXPECT_EQ(after, minimum + step) << "one step per press";

  owner.Drain();
  // Find is not called again after the device returns, so the message must come from the manager
  // that was already there.
  sim::Lab::Unplug();
  Plug("{}");
  EXPECT_TRUE(owner.WaitFor(WMU_ENDPOINT_ACTIVE, 5000)) << "after the device came back";
}

}  // namespace

}  // namespace orvi
