#pragma once
// The device's Windows audio endpoints, as the control panel sees them: the
// playback and recording endpoints found by the device's USB ids among the
// active ones, their shared-mode formats, levels, mute and the recording
// input; and the object that tells the panel model when a volume changes or an
// endpoint becomes active. Everything runs on the model's thread except the
// notification callbacks, which only post a message.
#include <windows.h>
#include <mmdeviceapi.h>
#include <devicetopology.h>
#include <endpointvolume.h>
#include <mmreg.h>

#include <cstdint>

#include "platform/com_ptr.h"
#include "platform/locks.h"

namespace orvi::panel {

inline constexpr uint32_t kMaxEndpoints = 8;
inline constexpr uint32_t kMaxLevelChannels = 8;
inline constexpr size_t kEndpointNameSize = 260;

// Topology walks that meet a connector of the wrong data flow.
inline constexpr HRESULT kWrongDataFlow = static_cast<HRESULT>(0x88890003);

// One endpoint of the device, as its record holds it; empty when not in use.
struct EndpointInfo {
  uint32_t nIndex;  // position in the manager's current collection of its data flow
  wchar_t szFriendlyName[kEndpointNameSize];
  WAVEFORMATEXTENSIBLE wfxDevice;  // the cached device format
  GUID guidConnector;              // recording endpoints: the jack's sub-type
  ComPtr<IAudioVolumeLevel> pLevel;
  ComPtr<IAudioMute> pMute;
  float afMin[kMaxLevelChannels];
  float afMax[kMaxLevelChannels];
  ComPtr<IAudioInputSelector> pInputSelector;
  uint32_t nPartId;  // the topology part that feeds the multiplexer for this input
};

// Tells the owner window of endpoint volume changes (WMU_VOLUME_CHANGED) and
// of endpoints that became active (WMU_ENDPOINT_ACTIVE). Holds the endpoint
// enumerator, the last collection of each data flow and one registered
// endpoint volume per flow. Reference counted; created with a count of 1.
class Player final : public IMMNotificationClient, public IAudioEndpointVolumeCallback {
 public:
  explicit Player(HWND owner);
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // IMMNotificationClient (and IUnknown for both parts).
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, DWORD state) override;
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR id) override;
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY key) override;
  // IAudioEndpointVolumeCallback
  HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA data) override;

  IMMDeviceEnumerator* Enumerator() const { return m_pEnumerator.get(); }
  // The collection of the last enumeration of `flow` (eRender or eCapture).
  ComPtr<IMMDeviceCollection>& Collection(EDataFlow flow) { return flow == eRender ? m_pRender : m_pCapture; }

  // Activates the endpoint volume of `device` for `flow` and registers for
  // its change notifications (under the lock); false when either failed.
  bool RegisterVolume(IMMDevice* device, EDataFlow flow);
  // Unregisters and releases the endpoint volume of `flow` (under the lock).
  void ReleaseVolume(EDataFlow flow);

 private:
  ~Player();
  ComPtr<IAudioEndpointVolume>& Volume(EDataFlow flow) { return flow == eRender ? m_pRenderVolume : m_pCaptureVolume; }
  bool& VolumeRegistered(EDataFlow flow) { return flow == eRender ? m_bRenderRegistered : m_bCaptureRegistered; }

  HWND m_hWndOwner;
  ComPtr<IMMDeviceEnumerator> m_pEnumerator;
  ComPtr<IMMDeviceCollection> m_pRender;
  ComPtr<IMMDeviceCollection> m_pCapture;
  ComPtr<IAudioEndpointVolume> m_pRenderVolume;
  ComPtr<IAudioEndpointVolume> m_pCaptureVolume;
  bool m_bRenderRegistered = false;
  bool m_bCaptureRegistered = false;
  bool m_bEnumeratorRegistered = false;
  orvi::CriticalSection m_lock;
  volatile LONG m_cRef = 1;
};

class CEndpointManager {
 public:
  explicit CEndpointManager(HWND owner);
  // Releases the endpoints and the notification object.
  ~CEndpointManager();
  CEndpointManager(const CEndpointManager&) = delete;
  CEndpointManager& operator=(const CEndpointManager&) = delete;

  // Finds the device's playback and recording endpoints by its USB ids and
  // interface number. Once it succeeded, later calls return S_OK at once
  // until ReleaseEndpoints. Off the Vista class: S_OK, done 1, nothing found.
  // Recording only: S_OK with done 0. Neither: E_FAIL.
  HRESULT FindEndpoints(USHORT vendorId, USHORT productId, BYTE interfaceNumber, BOOL* renderFound,
                        BOOL* captureFound, BOOL* done);
  void ReleaseEndpoints();

  HRESULT GetRenderFormat(uint32_t* channels, uint32_t* rate, uint32_t* bits, uint32_t* channelMask);
  HRESULT SetRenderFormat(uint32_t bits, uint32_t rate);
  HRESULT GetCaptureFormat(uint32_t index, uint32_t* channels, uint32_t* rate, uint32_t* bits,
                           uint32_t* channelMask);
  HRESULT SetCaptureFormat(uint32_t index, uint32_t bits, uint32_t rate);

  // Levels in dB. A level, range or step that is not a finite number fails
  // the read with E_UNEXPECTED; a level set is held within the range.
  HRESULT GetRenderVolume(float* left, float* right, float* minimum, float* maximum, float* step);
  HRESULT SetRenderVolume(float left, float right);
  HRESULT GetCaptureVolume(uint32_t index, float* left, float* right, float* minimum, float* maximum, float* step);
  HRESULT SetCaptureVolume(uint32_t index, float left, float right);
  HRESULT GetCaptureMute(uint32_t index, BOOL* mute);
  // The recording record whose part feeds the multiplexer's selection.
  HRESULT GetSelectedInput(uint32_t* index);

  // The records, for the model's own mute and input operations.
  uint32_t RenderCount() const { return m_nRender; }
  uint32_t CaptureCount() const { return m_nCapture; }
  EndpointInfo& Render(uint32_t i) { return m_aRender[i]; }
  EndpointInfo& Capture(uint32_t i) { return m_aCapture[i]; }
  bool Matched() const { return m_bMatched != 0; }

  // What a property read gives for an endpoint that can no longer be taken.
  static constexpr wchar_t kDeviceNotAvailable[] = L"<Device not available>";

 private:
  HRESULT EnumerateEndpoints(EDataFlow flow);
  HRESULT DevicePart(EDataFlow endpointFlow, uint32_t index, DataFlow flow, IPart** part);
  HRESULT WalkRenderTopology(uint32_t index, EndpointInfo& record);
  HRESULT WalkCaptureTopology(uint32_t index, EndpointInfo& record);
  HRESULT TakeEndpoint(EDataFlow flow, uint32_t index, IMMDevice** device);
  HRESULT OpenStore(EDataFlow flow, uint32_t index, DWORD mode, IPropertyStore** store, bool* taken);
  HRESULT ReadEndpointValue(EDataFlow flow, uint32_t index, const PROPERTYKEY& key, PROPVARIANT& value, bool& taken);
  HRESULT ReadEndpointText(EDataFlow flow, uint32_t index, const PROPERTYKEY& key, wchar_t* text, size_t size);
  HRESULT ReadEndpointBlob(EDataFlow flow, uint32_t index, const PROPERTYKEY& key, void* block, size_t size);
  HRESULT WriteFormatProperty(EDataFlow flow, uint32_t index, const PROPERTYKEY& key, WAVEFORMATEXTENSIBLE& block);
  HRESULT GetFormat(EDataFlow flow, EndpointInfo& record, uint32_t* channels, uint32_t* rate, uint32_t* bits,
                    uint32_t* channelMask);
  HRESULT SetFormat(EDataFlow flow, EndpointInfo& record, uint32_t bits, uint32_t rate);
  static void ReleaseControls(EndpointInfo& record);

  HWND m_hWndOwner;
  USHORT m_wVid = 0;
  USHORT m_wPid = 0;
  uint32_t m_nOsClass = 4;
  uint32_t m_bNative32 = 1;
  ComPtr<Player> m_pPlayer;
  uint32_t m_bMatched = 0;
  wchar_t m_szMatch[kEndpointNameSize] = {};
  EndpointInfo m_aRender[kMaxEndpoints] = {};
  EndpointInfo m_aCapture[kMaxEndpoints] = {};
  uint32_t m_nRender = 0;
  uint32_t m_nCapture = 0;
};

}  // namespace orvi::panel
