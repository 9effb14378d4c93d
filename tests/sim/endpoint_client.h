#pragma once
// What the endpoint tests share: COM for the test thread, the enumerator
// through the device boundary, and the control panel's two topology walks
// written out step by step as the panel performs them.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/com_ptr.h"
#include "platform/device_api.h"
#include "sim/endpoints/core_audio.h"
#include "sim/endpoints/endpoints.h"
#include "sim/lab_state.h"

namespace orvi::test {

inline constexpr HRESULT kWrongEndpointType = static_cast<HRESULT>(0x88890003);
inline constexpr GUID kLineConnector = {0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
inline constexpr GUID kMux = {0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// Plugs the device (the default product unless a profile is given); after
// every test no simulated object and no registration may remain.
class EndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Plug("{}");
  }
  void TearDown() override {
    EXPECT_EQ(sim::endpoints::LiveObjects(), 0) << "a simulated Core Audio object outlived its last Release";
    EXPECT_EQ(sim::endpoints::Registrations(), 0) << "a notification registration outlived the test";
    sim::Lab::Reset();
    CoUninitialize();
  }
  static void Plug(const std::string& profile) {
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug(profile, error)) << error;
  }
  static void PlugFile(const char* file);

 public:

  static ComPtr<IMMDeviceEnumerator> Enumerator() {
    ComPtr<IMMDeviceEnumerator> e;
    EXPECT_EQ(dev::CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                    e.put_void()),
              S_OK);
    return e;
  }
  static ComPtr<IMMDeviceCollection> Collection(EDataFlow flow, DWORD mask = DEVICE_STATE_ACTIVE) {
    ComPtr<IMMDeviceCollection> c;
    auto e = Enumerator();
    if (e) {
      EXPECT_EQ(e->EnumAudioEndpoints(flow, mask, c.put()), S_OK);
    }
    return c;
  }
  static ComPtr<IMMDevice> Item(IMMDeviceCollection* c, UINT index) {
    ComPtr<IMMDevice> d;
    EXPECT_EQ(c->Item(index, d.put()), S_OK) << "index " << index;
    return d;
  }
  // A text property as the panel reads it: empty unless it is VT_LPWSTR.
  static std::wstring Text(IMMDevice* device, const PROPERTYKEY& key);
};

// What a walk found, as the panel stores it in its record.
struct WalkResult {
  HRESULT hr = E_FAIL;
  ComPtr<IAudioVolumeLevel> level;
  ComPtr<IAudioMute> mute;
  ComPtr<IAudioInputSelector> selector;
  GUID connector = GUID_NULL;
  UINT partId = 0;
};

WalkResult WalkRender(IMMDeviceCollection* collection, UINT index);
WalkResult WalkCapture(IMMDeviceCollection* collection, UINT index);

// The panel's match: the collection's indices whose hardware-id property
// holds "VID_%04X&PID_%04X&MI_%02X" in any case.
std::vector<UINT> MatchingIndices(IMMDeviceCollection* collection, WORD vid, WORD pid, BYTE mi);

}  // namespace orvi::test
