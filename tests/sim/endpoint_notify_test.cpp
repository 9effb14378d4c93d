// Endpoint state shared between processes and the notifications Windows
// delivers: state changes on plug and unplug, volume changes made here, in
// another process or by the device's volume keys, each arriving on a thread
// that is not the caller's.
#include <atomic>
#include <mutex>
#include <vector>

#include <boost/json.hpp>

#include "sim/device_tree.h"
#include "tests/sim/endpoint_client.h"
#include "tests/support/peer_process.h"

namespace orvi {

using namespace test;

namespace {

constexpr DWORD kWaitMs = 5000;  // well inside the watchdog; the notifier looks every 10 ms

// A client as the panel's `Player` is: it only records what arrived, where.
class Listener : public IMMNotificationClient, public IAudioEndpointVolumeCallback {
 public:
  // Both bases derive from IUnknown, so a request for IUnknown always goes through the
  // notification client; a fixed choice keeps the object's identity the same for every caller.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMMNotificationClient))
      *out = static_cast<IMMNotificationClient*>(this);
    else if (IsEqualIID(iid, IID_IAudioEndpointVolumeCallback))
      *out = static_cast<IAudioEndpointVolumeCallback*>(this);
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  // Lives on the test's stack; the count only shows nobody keeps it.
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs); }
  // Does not delete the object at zero, since the test owns it.
  ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs); }

  // Called on the notifier's thread while the test may be reading, hence the lock. The thread id
  // is kept so the test can show that it was not its own.
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override {
    std::lock_guard<std::mutex> lock(mutex);
    states.push_back({id ? id : L"", state, GetCurrentThreadId()});
    SetEvent(stateEvent.get());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* data) override {
    std::lock_guard<std::mutex> lock(mutex);
    // The data belongs to the caller and is valid only during the call, so the values are copied.
    // At most two channels are stored, while count keeps the number reported.
    Volume v{data->bMuted, data->nChannels, {}, data->guidEventContext, GetCurrentThreadId()};
    for (UINT c = 0; c < data->nChannels && c < 2; ++c) v.channels[c] = data->afChannelVolumes[c];
    volumes.push_back(v);
    SetEvent(volumeEvent.get());
    return S_OK;
  }

  struct State {
    std::wstring id;
    DWORD state;
    DWORD thread;
  };
  struct Volume {
    BOOL muted;
    UINT count;
    float channels[2];
    GUID context;
    DWORD thread;
  };
  // Waits until `n` entries of the kind have arrived.
  template <typename T>
  bool WaitFor(const std::vector<T>& list, HANDLE event, size_t n) {
    // One fixed deadline for the whole wait, so a stream of wakeups that don't complete the count
    // can't stretch it.
    const ULONGLONG deadline = GetTickCount64() + kWaitMs;
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        // The list's size decides, not the number of signals: the event is auto-reset, so three
        // quick entries may leave it signalled just once. Checking before waiting also covers
        // entries that arrived earlier.
        if (list.size() >= n) return true;
      }
      ULONGLONG now = GetTickCount64();
      if (now >= deadline) return false;
      // A timeout is not treated as failure at once: the loop looks at the list once more, so an
      // entry that came in at the last moment counts.
      WaitForSingleObject(event, static_cast<DWORD>(deadline - now));
    }
  }
  bool WaitForStates(size_t n) { return WaitFor(states, stateEvent.get(), n); }
  bool WaitForVolumes(size_t n) { return WaitFor(volumes, volumeEvent.get(), n); }

  // Starts at 1 for the test's own hold, so a registration that kept a reference would show as 2.
  std::atomic<LONG> refs{1};
  std::mutex mutex;
  std::vector<State> states;
  std::vector<Volume> volumes;
  UniqueHandle stateEvent{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
  UniqueHandle volumeEvent{CreateEventA(nullptr, FALSE, FALSE, nullptr)};
};

// Positions in the collection of all endpoints in any state. Index 0 is an endpoint that is not
// the device's.
constexpr UINT kSpeakers = 1, kLineIn = 2;

class EndpointNotifyTest : public EndpointTest {
 protected:
  ComPtr<IAudioEndpointVolume> Volume(UINT index) {
    ComPtr<IAudioEndpointVolume> v;
    // Takes endpoints in every state so that the indices don't shift when some are unplugged.
    auto all = Collection(eAll, DEVICE_STATEMASK_ALL);
    EXPECT_EQ(Item(all.get(), index)->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, v.put_void()), S_OK);
    return v;
  }
  // The other architecture's lab tool: another program on the system.
  ProgramResult Peer(const std::string& args) {
    // The path is quoted for the command line, as it may contain spaces. A nonzero exit code fails
    // the test and shows the tool's output.
    const std::string tool = PeerPath("tools\\orvilab.exe");
    ProgramResult r;
    EXPECT_TRUE(RunProgram("\"" + tool + "\" " + args, r)) << args;
    EXPECT_EQ(r.exitCode, 0u) << args << ": " << r.output;
    return r;
  }
};

TEST_F(EndpointNotifyTest, PlugAndUnplugReachRegisteredClientsOnAnotherThread) {
  Listener listener;
  auto enumerator = Enumerator();
  ASSERT_EQ(enumerator->RegisterEndpointNotificationCallback(&listener), S_OK);
  EXPECT_TRUE(sim::endpoints::NotifierRunning());
  EXPECT_EQ(listener.refs, 1) << "Windows keeps no reference to a registered client";

  sim::Lab::Unplug();
  // The counts are totals since registration: the device has three endpoints, so the unplug brings
  // 3, the plug makes 6 and the replug, being both, makes 12.
  ASSERT_TRUE(listener.WaitForStates(3)) << "no state change arrived after the unplug";
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  ASSERT_TRUE(listener.WaitForStates(6)) << "no state change arrived after the plug";
  // Plugging a plugged device replugs it: an unplug and a plug, however fast.
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  ASSERT_TRUE(listener.WaitForStates(12)) << "no state change arrived after the replug";

  auto all = Collection(eAll, DEVICE_STATEMASK_ALL);
  std::vector<std::wstring> deviceIds;
  // Skips index 0, which must not appear among the changes, and takes the device's three endpoints
  // in order.
  for (UINT i = 1; i < 4; ++i) {
    LPWSTR id = nullptr;
    ASSERT_EQ(Item(all.get(), i)->GetId(&id), S_OK);
    deviceIds.push_back(id);
    // GetId allocates the string for the caller, who frees it once it has been copied.
    CoTaskMemFree(id);
  }
  // Comes before the entries are read without the lock: with the last registration gone the
  // notifier has stopped, so nothing writes to the list any more.
  EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&listener), S_OK);
  // A second removal is refused with an error rather than accepted silently.
  EXPECT_EQ(enumerator->UnregisterEndpointNotificationCallback(&listener), static_cast<HRESULT>(0x80070490));
  EXPECT_FALSE(sim::endpoints::NotifierRunning()) << "the thread stops with the last registration";
  ASSERT_EQ(listener.states.size(), 12u);
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(listener.states[i].id, deviceIds[i % 3]) << "only the device's endpoints change";
    // The entries come in blocks of three: 0 to 2 unplugged, 3 to 5 active, 6 to 8 unplugged, 9 to
    // 11 active. Within a block, i % 3 picks the endpoint.
    EXPECT_EQ(listener.states[i].state, i % 6 < 3 ? DWORD{DEVICE_STATE_UNPLUGGED} : DWORD{DEVICE_STATE_ACTIVE}) << i;
    EXPECT_NE(listener.states[i].thread, GetCurrentThreadId());
  }
}

TEST_F(EndpointNotifyTest, LevelAndMuteChangesNotifyWithTheirContext) {
  Listener listener;
  auto volume = Volume(kSpeakers);
  ASSERT_EQ(volume->RegisterControlChangeNotify(&listener), S_OK);
  const GUID context = {0x12345678, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(volume->SetMasterVolumeLevel(0.0f, &context), S_OK);
  // Each change is awaited before the next is made, so entry 0 belongs to the level, entry 1 to
  // the mute and entry 2 to the unmute.
  ASSERT_TRUE(listener.WaitForVolumes(1));
  ASSERT_EQ(volume->SetMute(TRUE, nullptr), S_OK);
  ASSERT_TRUE(listener.WaitForVolumes(2));
  // The line input's level is another endpoint's: nothing arrives for it.
  auto line = Volume(kLineIn);
  // Made between two changes of the speakers: if it were delivered here, it would sit before the
  // unmute and upset both the count and the last entry.
  ASSERT_EQ(line->SetMasterVolumeLevel(-6.0f, nullptr), S_OK);
  ASSERT_EQ(volume->SetMute(FALSE, nullptr), S_OK);
  ASSERT_TRUE(listener.WaitForVolumes(3));
  EXPECT_EQ(volume->UnregisterControlChangeNotify(&listener), S_OK);

  std::lock_guard<std::mutex> lock(listener.mutex);
  ASSERT_EQ(listener.volumes.size(), 3u);
  EXPECT_TRUE(IsEqualGUID(listener.volumes[0].context, context));
  EXPECT_EQ(listener.volumes[0].count, 2u);
  // The level was set to 0 dB, while the notification carries the channel volume on the scale from
  // 0 to 1, where 0 dB is this endpoint's full level.
  EXPECT_EQ(listener.volumes[0].channels[0], 1.0f);
  EXPECT_FALSE(listener.volumes[0].muted);
  EXPECT_TRUE(listener.volumes[1].muted);
  EXPECT_FALSE(listener.volumes[2].muted);
  for (const auto& v : listener.volumes) EXPECT_NE(v.thread, GetCurrentThreadId());
}

TEST_F(EndpointNotifyTest, VolumeKeysStepThePlaybackLevelAndNotify) {
  Listener listener;
  auto volume = Volume(kSpeakers);
  ASSERT_EQ(volume->RegisterControlChangeNotify(&listener), S_OK);
  float before = 0, after = 0;
  ASSERT_EQ(volume->GetChannelVolumeLevel(0, &before), S_OK);
  // Reports written to the device's own HID interface, as the panel sends
  // them: Volume + pressed, released, pressed again, held (no second step),
  // released; then Volume - once.
  std::string hidPath;
  // Takes the path from the simulated tree instead of enumerating, and picks index 0 because other
  // HID interfaces may be listed too.
  for (const sim::DeviceInterface& di : sim::BuildDeviceTree(sim::DefaultProfile()).interfaces)
    if (di.kind == sim::InterfaceKind::kHid && di.hidIndex == 0) hidPath = di.path;
  ASSERT_FALSE(hidPath.empty());
  UniqueDeviceHandle hid(dev::CreateFileA(hidPath.c_str(), GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(hid) << GetLastError();
  // Two separate presses of key 1 count, the repeated 1 does not, and key 2 takes one step back:
  // +1 +1 -1 leaves one step up.
  const uint8_t keys[] = {1, 0, 1, 1, 0, 2, 0};
  for (uint8_t key : keys) {
    uint8_t report[64] = {0x00, 0xF6, 0x61, key};
    DWORD written = 0;
    ASSERT_TRUE(dev::WriteFile(hid.get(), report, sizeof report, &written, nullptr)) << GetLastError();
  }
  // Waits for one notification only, as this test is about the resulting level, which is read back
  // from the endpoint below.
  ASSERT_TRUE(listener.WaitForVolumes(1));
  ASSERT_EQ(volume->GetChannelVolumeLevel(0, &after), S_OK);
  // The net single step is 0.5 dB. Channel 1 is checked too, since the keys must move both
  // channels alike.
  EXPECT_EQ(after, before + 0.5f) << "two steps up, one down";
  EXPECT_EQ(volume->GetChannelVolumeLevel(1, &after), S_OK);
  EXPECT_EQ(after, before + 0.5f);
  EXPECT_EQ(volume->UnregisterControlChangeNotify(&listener), S_OK);
}

TEST_F(EndpointNotifyTest, AnotherProcessSharesFormatsLevelsAndMute) {
  // What the peer writes, this process reads...
  Peer("endpoint-format 1 16 44100");
  Listener listener;
  auto volume = Volume(kSpeakers);
  ASSERT_EQ(volume->RegisterControlChangeNotify(&listener), S_OK);
  // The index the tool takes is the same as kSpeakers, because both sides number all endpoints
  // alike.
  Peer("endpoint-level 1 -30");
  ASSERT_TRUE(listener.WaitForVolumes(1)) << "no notification after the other process's change";
  Peer("endpoint-mute 1 on");
  ASSERT_TRUE(listener.WaitForVolumes(2));
  EXPECT_EQ(volume->UnregisterControlChangeNotify(&listener), S_OK);

  auto all = Collection(eAll, DEVICE_STATEMASK_ALL);
  ComPtr<IPropertyStore> store;
  ASSERT_EQ(Item(all.get(), kSpeakers)->OpenPropertyStore(STGM_READ, store.put()), S_OK);
  PROPVARIANT v;
  ASSERT_EQ(store->GetValue(PKEY_AudioEngine_DeviceFormat, &v), S_OK);
  ASSERT_EQ(v.vt, VT_BLOB);
  // The size of a WAVEFORMATEXTENSIBLE: 18 bytes of WAVEFORMATEX and 22 of extension. Checked
  // before the blob is read as that structure.
  ASSERT_EQ(v.blob.cbSize, 40u);
  const auto* f = reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(v.blob.pBlobData);
  EXPECT_EQ(f->Format.wBitsPerSample, 16);
  EXPECT_EQ(f->Format.nSamplesPerSec, 44100u);
  // 44100 frames of 2 channels with 2 bytes each make 176400 bytes a second.
  EXPECT_EQ(f->Format.nAvgBytesPerSec, 176400u);
  // Frees the blob that f points into, so it has to follow the last use of f.
  PropVariantClear(&v);
  float db = 0;
  BOOL mute = FALSE;
  EXPECT_EQ(volume->GetMasterVolumeLevel(&db), S_OK);
  EXPECT_EQ(db, -30.0f);
  EXPECT_EQ(volume->GetMute(&mute), S_OK);
  EXPECT_TRUE(mute);

  // ... and what this process writes, the peer reads.
  ComPtr<IPropertyStore> write;
  ASSERT_EQ(Item(all.get(), kLineIn)->OpenPropertyStore(STGM_READWRITE, write.put()), S_OK);
  WAVEFORMATEXTENSIBLE pcm = {};
  // Two channels of 4 bytes give a block of 8 bytes and 192000 * 8 bytes a second; the final 22 is
  // the size of the extension that follows WAVEFORMATEX.
  pcm.Format = {WAVE_FORMAT_EXTENSIBLE, 2, 192000, 192000 * 8, 8, 32, 22};
  pcm.Samples.wValidBitsPerSample = 32;
  pcm.dwChannelMask = 3;
  pcm.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  PropVariantInit(&v);
  v.vt = VT_BLOB;
  v.blob.cbSize = sizeof pcm;
  // The blob points at the structure on the stack, so this variant must not be passed to
  // PropVariantClear, which would try to free it.
  v.blob.pBlobData = reinterpret_cast<BYTE*>(&pcm);
  ASSERT_EQ(write->SetValue(PKEY_AudioEngine_DeviceFormat, v), S_OK);
  ASSERT_EQ(Volume(kLineIn)->SetMasterVolumeLevel(-12.0f, nullptr), S_OK);
  boost::json::error_code ec;
  // With an error code the parser does not throw, so unreadable output from the tool shows up as a
  // failed assertion.
  boost::json::value listed = boost::json::parse(Peer("endpoints").output, ec);
  ASSERT_FALSE(ec);
  ASSERT_TRUE(listed.is_array());
  const boost::json::array& endpoints = listed.as_array();
  ASSERT_EQ(endpoints.size(), 4u);
  const boost::json::object& lineIn = endpoints[kLineIn].as_object();
  EXPECT_EQ(lineIn.at("name"), "Line In (Orvi Q-7x)");
  EXPECT_EQ(lineIn.at("flow"), "capture");
  EXPECT_EQ(lineIn.at("state"), "active");
  EXPECT_EQ(lineIn.at("format").at("rate"), 192000);
  EXPECT_EQ(lineIn.at("format").at("bits"), 32);
  // Reads the second channel: the master level was set, so it has to have reached each channel,
  // not just the first.
  EXPECT_EQ(lineIn.at("levels").as_array()[1], -12.0);
  EXPECT_EQ(lineIn.at("selected"), true);
  EXPECT_EQ(endpoints[kSpeakers].at("mute"), true);
  EXPECT_EQ(endpoints[0].at("name"), "Speakers (Realtek High Definition Audio)");

  // The peer selects the S/PDIF input on the shared multiplexer.
  Peer("endpoint-select 3");
  auto capture = Collection(eCapture);
  // This collection holds only active capture endpoints and counts from 0 again, so the line input
  // is at 0 here and not at kLineIn.
  WalkResult w = WalkCapture(capture.get(), 0);
  ASSERT_TRUE(w.selector);
  UINT selected = 0;
  EXPECT_EQ(w.selector->GetSelection(&selected), S_OK);
  // The selector answers with the local id of the chosen input's part, not with the endpoint index
  // given to the tool.
  EXPECT_EQ(selected, 0x2000Au);
}

TEST_F(EndpointNotifyTest, UnregisteringFromWithinANotificationDoesNotHang) {
  // A client that unregisters itself when called, as a client that is going
  // away may.
  struct SelfRemoving : Listener {
    // A plain pointer that holds no reference; the test's own ComPtr keeps the interface alive for
    // as long as the listener is registered.
    IAudioEndpointVolume* volume = nullptr;
    HRESULT result = E_FAIL;
    HRESULT STDMETHODCALLTYPE OnNotify(AUDIO_VOLUME_NOTIFICATION_DATA* data) override {
      // Unregisters first and records afterwards. The base class takes the lock and signals the
      // event, so once the wait has succeeded the result is already written and can be read by the
      // test.
      result = volume->UnregisterControlChangeNotify(this);
      return Listener::OnNotify(data);
    }
  } listener;
  auto volume = Volume(kSpeakers);
  // Has to be set before the registration, because a notification may call through this pointer
  // from then on.
  listener.volume = volume.get();
  ASSERT_EQ(volume->RegisterControlChangeNotify(&listener), S_OK);
  ASSERT_EQ(volume->SetMute(TRUE, nullptr), S_OK);
  ASSERT_TRUE(listener.WaitForVolumes(1));
  EXPECT_EQ(listener.result, S_OK);
  // The registration is gone at once, although the thread that carried the call may still be on
  // its way out.
  EXPECT_EQ(sim::endpoints::Registrations(), 0);
  // The thread ends once the notification returns; only then may the
  // listener on this stack go.
  const ULONGLONG deadline = GetTickCount64() + kWaitMs;
  while (sim::endpoints::NotifierRunning() && GetTickCount64() < deadline) Sleep(1);
  // The loop above also ends at its deadline, so this check tells a thread that has stopped from
  // one that is still running.
  EXPECT_FALSE(sim::endpoints::NotifierRunning()) << "the thread did not end after the notification";
}

}  // namespace

}  // namespace orvi
