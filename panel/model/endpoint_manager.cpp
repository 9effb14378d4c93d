/*
 * Finds the audio endpoints that belong to one USB device and reads or sets their format, volume,
 * mute and selected input. FindEndpoints builds a match text, and EnumerateEndpoints fills one
 * record per matching endpoint by walking its device topology for the controls. The other calls
 * work on those records, so they fail until a search has filled them and again after
 * ReleaseEndpoints. Player holds the enumerator, one collection and one volume interface per
 * direction, and turns the system's callbacks into messages posted to the owner window. A record's
 * nIndex is a position in Player's collection, so records and collection must come from the same
 * enumeration.
 */
#include "panel/model/endpoint_manager.h"

#include <functiondiscoverykeys_devpkey.h>

#include <cmath>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <utility>

#include "panel/model/messages.h"
#include "panel/model/os_class.h"
#include "platform/com_ptr.h"
#include "platform/device_api.h"
#include "platform/locks.h"

namespace orvi::panel {

namespace {

using orvi::ComPtr;

// Where the endpoint keeps the text that names its device's hardware ids.
constexpr PROPERTYKEY kMatchKey = {{0xB3F8FA53, 0x0004, 0x438E, {0x90, 0x03, 0x51, 0xA4, 0x6E, 0x13, 0x9B, 0xFC}}, 2};
// The format of the device itself, read into each record and written first by SetFormat; the
// engine's own format lives under the keys below.
constexpr PROPERTYKEY kDeviceFormatKey = {
    {0xF19F064D, 0x082C, 0x4E27, {0xBC, 0x73, 0x68, 0x82, 0xA1, 0xBB, 0x8E, 0x4C}}, 0};
// The engine's mix format, and two more of its copies that Windows 8 keeps.
constexpr PROPERTYKEY kEngineFormatKey = {
    {0xE4870E26, 0x3CC5, 0x4CD2, {0xBA, 0x46, 0xCA, 0x0A, 0x9A, 0x70, 0xED, 0x04}}, 0};
constexpr PROPERTYKEY kEngineFormat8Keys[] = {
    {{0x3D6E1656, 0x2E50, 0x4C4C, {0x8D, 0x85, 0xD0, 0xAC, 0xAE, 0x3C, 0x6C, 0x68}}, 3},
    {{0x3D6E1656, 0x2E50, 0x4C4C, {0x8D, 0x85, 0xD0, 0xAC, 0xAE, 0x3C, 0x6C, 0x68}}, 2},
};
// Compared with the subtype of a recording endpoint's jack: it decides where the volume is looked
// for and which recording input reports volume changes.
constexpr GUID kLineConnector = {0xDFF21FE3, 0xF70F, 0x11D0, {0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96}};
// The subtype that a part must have before WalkCaptureTopology asks it for an input selector.
constexpr GUID kMuxNode = {0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
constexpr GUID kSubtypePcm = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr GUID kSubtypeFloat = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr uint32_t kOsClassWindows8 = 6;

void UpperCase(wchar_t* text) {
  for (; *text; ++text) *text = static_cast<wchar_t>(std::towupper(*text));
}

// Copies at most size - 1 characters and terminates.
void CopyText(wchar_t* to, size_t size, const wchar_t* from) {
  if (size == 0) return;
  size_t n = 0;
  // A null source gives an empty string. With size 4, "LINE" becomes "LIN" and the terminator.
  for (; n + 1 < size && from && from[n]; ++n) to[n] = from[n];
  to[n] = L'\0';
}

// Part 0 of a parts list, or the failure.
HRESULT FirstPart(IPartsList* list, IPart** part) {
  // The part is fetched only from a list that is there; a call that succeeded without giving one
  // becomes E_POINTER.
  if (!list) return E_POINTER;
  return list->GetPart(0, part);
}

// Follows part 0 alone, so where several parts feed this one the walk takes the first branch.
// NextOutgoing does the same in the other direction.
HRESULT NextIncoming(IPart* from, IPart** next) {
  ComPtr<IPartsList> list;
  HRESULT hr = from->EnumPartsIncoming(list.put());
  if (FAILED(hr)) return hr;
  return FirstPart(list.get(), next);
}

HRESULT NextOutgoing(IPart* from, IPart** next) {
  ComPtr<IPartsList> list;
  HRESULT hr = from->EnumPartsOutgoing(list.put());
  if (FAILED(hr)) return hr;
  return FirstPart(list.get(), next);
}

// Whether a part is a connector; a part whose type cannot be read fails the walk.
HRESULT IsConnector(IPart* part, bool& connector) {
  PartType type = Subunit;
  HRESULT hr = part->GetPartType(&type);
  // False after a failure too, so callers have to test the result before they trust the flag.
  connector = SUCCEEDED(hr) && type == Connector;
  return hr;
}

HRESULT GetChannelLevel(IAudioVolumeLevel* level, UINT channel, float* value, float* minimum, float* maximum,
                        float* step) {
  // The range comes first; if it cannot be read, the level is not asked for and *value keeps what
  // the caller had in it.
  HRESULT hr = level->GetLevelRange(channel, minimum, maximum, step);
  if (SUCCEEDED(hr)) hr = level->GetLevel(channel, value);
  return hr;
}

HRESULT SetChannelLevel(IAudioVolumeLevel* level, UINT channel, float value) {
  float minimum = 0, maximum = 0, step = 0;
  HRESULT hr = level->GetLevelRange(channel, &minimum, &maximum, &step);
  if (FAILED(hr)) return hr;
  // A value outside the range that the control reports now is refused, not clamped. SetVolume
  // clamps beforehand, but to the range stored when the endpoint was found.
  if (value < minimum || value > maximum) return E_FAIL;
  return level->SetLevel(channel, value, nullptr);
}

float Clamp(float value, float minimum, float maximum) {
  if (value > maximum) return maximum;
  if (value < minimum) return minimum;
  return value;
}

}  // namespace

// --- Player ---

Player::Player(HWND owner) : m_hWndOwner(owner) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (SUCCEEDED(dev::CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                      m_pEnumerator.put_void())) &&
      m_pEnumerator) {
    m_bEnumeratorRegistered = SUCCEEDED(m_pEnumerator->RegisterEndpointNotificationCallback(this));
  }
}

Player::~Player() {
  // Unregistering needs the enumerator that took the registration and must come first, so that no
  // endpoint callback reaches an object being torn down.
  if (m_bEnumeratorRegistered && m_pEnumerator) m_pEnumerator->UnregisterEndpointNotificationCallback(this);
  ReleaseVolume(eRender);
  ReleaseVolume(eCapture);
  m_pRender.reset();
  m_pCapture.reset();
  m_pEnumerator.reset();
}

HRESULT STDMETHODCALLTYPE Player::QueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  // Both callback interfaces derive from IUnknown, so the cast has to name one of them. IUnknown
  // is answered through IMMNotificationClient each time, which keeps the object's COM identity a
  // single pointer.
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, __uuidof(IMMNotificationClient))) {
    *ppv = static_cast<IMMNotificationClient*>(this);
  } else if (IsEqualIID(riid, __uuidof(IAudioEndpointVolumeCallback))) {
    *ppv = static_cast<IAudioEndpointVolumeCallback*>(this);
  } else {
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG STDMETHODCALLTYPE Player::AddRef() { return static_cast<ULONG>(InterlockedIncrement(&m_cRef)); }

ULONG STDMETHODCALLTYPE Player::Release() {
  // The count is kept in a local because no member may be read once the object has deleted itself.
  const LONG count = InterlockedDecrement(&m_cRef);
  if (count == 0) delete this;
  return static_cast<ULONG>(count);
}

HRESULT STDMETHODCALLTYPE Player::OnDeviceStateChanged(LPCWSTR, DWORD state) {
  // Callbacks come on a thread of the system, so the news is posted and the owner window deals
  // with it on its own thread. State changes other than to active are ignored.
  if (state == DEVICE_STATE_ACTIVE && m_hWndOwner) PostMessageA(m_hWndOwner, WMU_ENDPOINT_ACTIVE, 0, 0);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE Player::OnDeviceAdded(LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE Player::OnDeviceRemoved(LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE Player::OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) { return S_OK; }
HRESULT STDMETHODCALLTYPE Player::OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) { return S_OK; }

HRESULT STDMETHODCALLTYPE Player::OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) {
  // The new level is not carried along: the message says just that something changed, for playback
  // and recording alike.
  if (m_hWndOwner) PostMessageA(m_hWndOwner, WMU_VOLUME_CHANGED, 0, 0);
  return S_OK;
}

bool Player::RegisterVolume(IMMDevice* device, EDataFlow flow) {
  // The lock covers the volume pointers and their registered flags. OnNotify does not take it, so
  // a notification is not held up by a registration in progress.
  orvi::CriticalSectionLock lock(m_lock);
  ComPtr<IAudioEndpointVolume>& volume = Volume(flow);
  // One volume interface is held per direction and the first device wins: while it is held, a
  // later call activates nothing and returns the flag of the first registration.
  if (!volume && SUCCEEDED(device->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_INPROC_SERVER, nullptr,
                                            volume.put_void())) &&
      volume) {
    VolumeRegistered(flow) = SUCCEEDED(volume->RegisterControlChangeNotify(this));
  }
  const bool registered = VolumeRegistered(flow);
  return registered;
}

void Player::ReleaseVolume(EDataFlow flow) {
  orvi::CriticalSectionLock lock(m_lock);
  ComPtr<IAudioEndpointVolume>& volume = Volume(flow);
  // Unregistering has to come before the reset, since it needs the very interface that was
  // registered. For a direction that holds nothing the call does no harm, so it may be repeated.
  if (volume && VolumeRegistered(flow)) volume->UnregisterControlChangeNotify(this);
  VolumeRegistered(flow) = false;
  volume.reset();
}

// --- CEndpointManager ---

CEndpointManager::CEndpointManager(HWND owner) : m_hWndOwner(owner) {
  if (FAILED(GetOsClass(&m_nOsClass, &m_bNative32))) {
    // An unreadable class counts as 4, which differs from kOsClassWindows8, so SetFormat then
    // leaves the two extra engine properties alone.
    m_nOsClass = 4;
    m_bNative32 = 1;
  }
  // A failed allocation leaves the pointer null instead of throwing; the methods that need the
  // player test it and return E_FAIL.
  m_pPlayer.reset(new (std::nothrow) Player(owner));
}

CEndpointManager::~CEndpointManager() { ReleaseEndpoints(); }

// Searches both directions and succeeds when either has an endpoint. *done is set for a found
// playback endpoint, or off the Vista class, where no search is made; a device with recording
// endpoints alone leaves it FALSE.
HRESULT CEndpointManager::FindEndpoints(USHORT vendorId, USHORT productId, BYTE interfaceNumber, BOOL* renderFound,
                                        BOOL* captureFound, BOOL* done) {
  if (!renderFound || !captureFound || !done) return E_FAIL;
  // A match is kept until ReleaseEndpoints. A repeated call returns here without writing the three
  // outputs, so they hold whatever the caller put in them.
  if (m_bMatched) return S_OK;
  *renderFound = *captureFound = *done = FALSE;
  if (!IsVistaClass(m_nOsClass)) {
    *done = TRUE;
    m_bMatched = 1;
    return S_OK;
  }
  m_wVid = vendorId;
  m_wPid = productId;
  ReleaseEndpoints();
  // Vendor 0x1234, product 0xAB and interface 1 give "VID_1234&PID_00AB&MI_01". The zero padding
  // matters, because the text is searched for as it stands.
  std::swprintf(m_szMatch, kEndpointNameSize, L"VID_%04X&PID_%04X&MI_%02X", unsigned{vendorId}, unsigned{productId},
                unsigned{interfaceNumber});
  if (SUCCEEDED(EnumerateEndpoints(eRender))) *renderFound = TRUE;
  // Searched even when playback was found, as the recording records are needed in either case.
  if (SUCCEEDED(EnumerateEndpoints(eCapture))) *captureFound = TRUE;
  if (*renderFound) {
    *done = TRUE;
    m_bMatched = 1;
    return S_OK;
  }
  if (*captureFound) {
    m_bMatched = 1;
    return S_OK;
  }
  return E_FAIL;
}

void CEndpointManager::ReleaseControls(EndpointInfo& record) {
  record.pLevel.reset();
  record.pMute.reset();
  record.pInputSelector.reset();
}

void CEndpointManager::ReleaseEndpoints() {
  // Cleared first, so the next FindEndpoints searches again. The counts are zeroed last because
  // the loops below use them to reach the controls in use. The player and its collections stay.
  m_bMatched = 0;
  for (uint32_t i = 0; i < m_nRender; ++i) ReleaseControls(m_aRender[i]);
  for (uint32_t i = 0; i < m_nCapture; ++i) ReleaseControls(m_aCapture[i]);
  if (m_pPlayer) {
    m_pPlayer->ReleaseVolume(eRender);
    m_pPlayer->ReleaseVolume(eCapture);
  }
  for (EndpointInfo& record : m_aRender) record = EndpointInfo{};
  for (EndpointInfo& record : m_aCapture) record = EndpointInfo{};
  m_nRender = m_nCapture = 0;
}

HRESULT CEndpointManager::EnumerateEndpoints(EDataFlow flow) {
  // An empty match text has to be refused: wcsstr finds an empty string in any text, so each
  // active endpoint would be taken for the device's.
  if (!m_pPlayer || !m_szMatch[0] || !m_pPlayer->Enumerator()) return E_FAIL;
  ComPtr<IMMDeviceCollection>& collection = m_pPlayer->Collection(flow);
  m_pPlayer->Enumerator()->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.put());
  UINT count = 0;
  // The result of the enumeration is not looked at; a missing collection or an unreadable count
  // leaves zero, and the loop does not run.
  if (collection && FAILED(collection->GetCount(&count))) count = 0;
  EndpointInfo* records = flow == eRender ? m_aRender : m_aCapture;
  uint32_t& used = flow == eRender ? m_nRender : m_nCapture;
  used = 0;
  wchar_t match[kEndpointNameSize];
  CopyText(match, kEndpointNameSize, m_szMatch);
  // Both texts are upper-cased, which makes the comparison ignore case.
  UpperCase(match);
  // index runs over the system's active endpoints and used over the records. If endpoints 0 and 2
  // of three match, records[0].nIndex is 0 and records[1].nIndex is 2.
  for (UINT index = 0; index < count && used < kMaxEndpoints; ++index) {
    wchar_t ids[kEndpointNameSize] = {};
    ReadEndpointText(flow, index, kMatchKey, ids, kEndpointNameSize);
    UpperCase(ids);
    if (!std::wcsstr(ids, match)) continue;

    EndpointInfo& record = records[used];
    record = EndpointInfo{};
    ReadEndpointText(flow, index, PKEY_Device_FriendlyName, record.szFriendlyName, kEndpointNameSize);
    ReadEndpointBlob(flow, index, kDeviceFormatKey, &record.wfxDevice, sizeof record.wfxDevice);
    const HRESULT walked = flow == eRender ? WalkRenderTopology(index, record) : WalkCaptureTopology(index, record);
    // An endpoint whose walk fails is left out. used has not moved yet, so the next match reuses
    // the slot, which is why it is emptied here.
    if (FAILED(walked)) {
      ReleaseControls(record);
      record = EndpointInfo{};
      continue;
    }
    if (record.pLevel) {
      for (UINT channel = 0; channel < kMaxLevelChannels; ++channel) {
        float step = 0, level = 0;
        // The stored range is what SetVolume clamps to later. The first channel that does not
        // answer ends the loop, and the channels after it keep their initial range.
        if (FAILED(record.pLevel->GetLevelRange(channel, &record.afMin[channel], &record.afMax[channel], &step)) ||
            FAILED(record.pLevel->GetLevel(channel, &level))) {
          break;
        }
      }
    }
    // Playback is watched on its first record, the one that the render methods use. Recording is
    // watched on the line input, whichever record that is.
    const bool notify = flow == eRender ? used == 0 : IsEqualGUID(record.guidConnector, kLineConnector) != 0;
    if (notify) {
      ComPtr<IMMDevice> device;
      if (SUCCEEDED(TakeEndpoint(flow, index, device.put()))) m_pPlayer->RegisterVolume(device.get(), flow);
    }
    record.nIndex = index;
    ++used;
  }
  return used > 0 ? S_OK : E_FAIL;
}

// index is a position in the system's collection, a record's nIndex, and not an index into
// m_aRender or m_aCapture.
HRESULT CEndpointManager::TakeEndpoint(EDataFlow flow, uint32_t index, IMMDevice** device) {
  if (!m_pPlayer) return E_FAIL;
  IMMDeviceCollection* collection = m_pPlayer->Collection(flow).get();
  if (!collection) return E_FAIL;
  return collection->Item(index, device);
}

// The part on the device's side of the endpoint's connector 0, whose data
// flow must be `flow` (In for playback, Out for recording).
HRESULT CEndpointManager::DevicePart(EDataFlow endpointFlow, uint32_t index, DataFlow flow, IPart** part) {
  // The way is endpoint, its topology, connector 0, the connector on the other side, and that one
  // as a part. Each step runs only if the one before succeeded, and the first failure is returned.
  ComPtr<IMMDevice> device;
  ComPtr<IDeviceTopology> topology;
  ComPtr<IConnector> connector, connected;
  HRESULT hr = TakeEndpoint(endpointFlow, index, device.put());
  if (SUCCEEDED(hr)) hr = device->Activate(__uuidof(IDeviceTopology), CLSCTX_ALL, nullptr, topology.put_void());
  if (SUCCEEDED(hr)) hr = topology->GetConnector(0, connector.put());
  // Starts as the opposite of the wanted direction, so only a value really read from the connector
  // can pass the test.
  DataFlow flowOfConnector = flow == In ? Out : In;
  if (SUCCEEDED(hr)) hr = connector->GetDataFlow(&flowOfConnector);
  if (SUCCEEDED(hr) && flowOfConnector != flow) return kWrongDataFlow;
  if (SUCCEEDED(hr)) hr = connector->GetConnectedTo(connected.put());
  if (SUCCEEDED(hr)) hr = connected->QueryInterface(__uuidof(IPart), reinterpret_cast<void**>(part));
  return hr;
}

// Fills pLevel from the second part and pMute from the third. The fourth is not used, but unless a
// connector ended the walk earlier it must exist, or the endpoint is dropped.
HRESULT CEndpointManager::WalkRenderTopology(uint32_t index, EndpointInfo& record) {
  ComPtr<IPart> part;
  HRESULT hr = DevicePart(eRender, index, In, part.put());
  if (FAILED(hr)) return hr;
  // Against the signal, towards the stream: a part, the volume, the mute; a
  // connector ends the walk wherever it comes.
  for (int step = 1; step <= 4; ++step) {
    ComPtr<IPart> next;
    hr = NextIncoming(part.get(), next.put());
    if (FAILED(hr)) return hr;
    bool connectorReached = false;
    hr = IsConnector(next.get(), connectorReached);
    if (FAILED(hr)) return hr;
    // Reaching a connector early is a success: the record is kept with the controls found so far,
    // perhaps none.
    if (connectorReached || step == 4) return S_OK;
    // A part without this interface does not fail the walk. The pointer stays empty, so code that
    // uses a control has to test it first.
    if (step == 2) next->Activate(CLSCTX_ALL, __uuidof(IAudioVolumeLevel), record.pLevel.put_void());
    if (step == 3) next->Activate(CLSCTX_ALL, __uuidof(IAudioMute), record.pMute.put_void());
    part = std::move(next);
  }
  return S_OK;
}

HRESULT CEndpointManager::WalkCaptureTopology(uint32_t index, EndpointInfo& record) {
  ComPtr<IPart> jack;
  HRESULT hr = DevicePart(eCapture, index, Out, jack.put());
  // The jack's subtype is stored for EnumerateEndpoints too, which uses it to pick the input to
  // watch.
  if (SUCCEEDED(hr)) hr = jack->GetSubType(&record.guidConnector);
  if (FAILED(hr)) return hr;
  const bool line = IsEqualGUID(record.guidConnector, kLineConnector) != 0;
  bool connectorReached = false;

  // With the signal, from the jack: a part, then the mute.
  ComPtr<IPart> first;
  hr = NextOutgoing(jack.get(), first.put());
  if (SUCCEEDED(hr)) hr = IsConnector(first.get(), connectorReached);
  // With a connector reached, hr is a success here, so the record stays without a mute, a part id
  // or a selector.
  if (FAILED(hr) || connectorReached) return hr;
  ComPtr<IPart> mute;
  hr = NextOutgoing(first.get(), mute.put());
  if (SUCCEEDED(hr)) hr = IsConnector(mute.get(), connectorReached);
  if (FAILED(hr) || connectorReached) return hr;
  mute->Activate(CLSCTX_ALL, __uuidof(IAudioMute), record.pMute.put_void());
  ComPtr<IPart> next;
  hr = NextOutgoing(mute.get(), next.put());
  if (FAILED(hr)) return hr;
  // nPartId must be the id of the part that feeds the multiplexer, since GetSelectedInput compares
  // it with the selection. For the line input that is the volume, for the others the mute.
  if (!line) {
    UINT id = 0;
    hr = mute->GetLocalId(&id);
    if (FAILED(hr)) return hr;
    record.nPartId = id;
  } else {
    // The line input has its volume after the mute; it feeds the multiplexer.
    hr = IsConnector(next.get(), connectorReached);
    if (FAILED(hr) || connectorReached) return hr;
    next->Activate(CLSCTX_ALL, __uuidof(IAudioVolumeLevel), record.pLevel.put_void());
    UINT id = 0;
    hr = next->GetLocalId(&id);
    if (FAILED(hr)) return hr;
    record.nPartId = id;
    ComPtr<IPart> after;
    hr = NextOutgoing(next.get(), after.put());
    if (FAILED(hr)) return hr;
    // Steps past the volume, so that for both kinds of input next is now the part after the one
    // whose id was stored.
    next = std::move(after);
  }
  hr = IsConnector(next.get(), connectorReached);
  if (FAILED(hr) || connectorReached) return hr;
  GUID subType = GUID_NULL;
  // An unreadable or different subtype is no failure; the record just has no input selector.
  if (SUCCEEDED(next->GetSubType(&subType)) && IsEqualGUID(subType, kMuxNode)) {
    next->Activate(CLSCTX_ALL, __uuidof(IAudioInputSelector), record.pInputSelector.put_void());
  }
  ComPtr<IPart> last;
  // The part itself is not used, but the result is: without a part after this one the walk fails
  // and EnumerateEndpoints drops the endpoint.
  return NextOutgoing(next.get(), last.put());
}

HRESULT CEndpointManager::OpenStore(EDataFlow flow, uint32_t index, DWORD mode, IPropertyStore** store,
                                    bool* taken) {
  ComPtr<IMMDevice> device;
  const HRESULT hr = TakeEndpoint(flow, index, device.put());
  // Tells a device that could not be taken from a store that would not open; ReadEndpointText
  // answers the two differently.
  if (taken) *taken = SUCCEEDED(hr);
  if (FAILED(hr)) return hr;
  return device->OpenPropertyStore(mode, store);
}

HRESULT CEndpointManager::ReadEndpointValue(EDataFlow flow, uint32_t index, const PROPERTYKEY& key,
                                            PROPVARIANT& value, bool& taken) {
  ComPtr<IPropertyStore> store;
  const HRESULT hr = OpenStore(flow, index, STGM_READ, store.put(), &taken);
  return FAILED(hr) ? hr : store->GetValue(key, &value);
}

HRESULT CEndpointManager::ReadEndpointText(EDataFlow flow, uint32_t index, const PROPERTYKEY& key, wchar_t* text,
                                           size_t size) {
  PROPVARIANT value;
  PropVariantInit(&value);
  bool taken = false;
  const HRESULT hr = ReadEndpointValue(flow, index, key, value, taken);
  // Only a device that cannot be taken gets the placeholder text. A failed read or a value that is
  // not a string leaves the buffer as it was, so callers pass one already initialized.
  if (!taken) {
    CopyText(text, size, kDeviceNotAvailable);
  } else if (SUCCEEDED(hr) && value.vt == VT_LPWSTR) {
    CopyText(text, size, value.pwszVal);
  }
  PropVariantClear(&value);
  return hr;
}

HRESULT CEndpointManager::ReadEndpointBlob(EDataFlow flow, uint32_t index, const PROPERTYKEY& key, void* block,
                                           size_t size) {
  PROPVARIANT value;
  PropVariantInit(&value);
  bool taken = false;
  const HRESULT hr = ReadEndpointValue(flow, index, key, value, taken);
  if (SUCCEEDED(hr) && value.vt == VT_BLOB && value.blob.pBlobData) {
    // Copies the shorter of the two sizes. An 18-byte WAVEFORMATEX read into a 40-byte
    // WAVEFORMATEXTENSIBLE fills the first 18 bytes and leaves the rest as the caller set them.
    std::memcpy(block, value.blob.pBlobData, value.blob.cbSize < size ? value.blob.cbSize : size);
  }
  PropVariantClear(&value);
  return hr;
}

HRESULT CEndpointManager::WriteFormatProperty(EDataFlow flow, uint32_t index, const PROPERTYKEY& key,
                                              WAVEFORMATEXTENSIBLE& block) {
  ComPtr<IPropertyStore> store;
  HRESULT hr = OpenStore(flow, index, STGM_READWRITE, store.put(), nullptr);
  if (FAILED(hr)) return hr;
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_BLOB;
  value.blob.cbSize = sizeof block;
  value.blob.pBlobData = reinterpret_cast<BYTE*>(&block);
  hr = store->SetValue(key, value);
  // The blob is the caller's: detached before the value could free it.
  value.vt = VT_EMPTY;
  value.blob.pBlobData = nullptr;
  return hr;
}

HRESULT CEndpointManager::GetFormat(EDataFlow flow, EndpointInfo& record, uint32_t* channels, uint32_t* rate,
                                    uint32_t* bits, uint32_t* channelMask) {
  WAVEFORMATEXTENSIBLE block{};
  // Read from the store each time, so a format that another program set is seen. The block starts
  // zeroed: a blob without the extensible part gives a channel mask of 0.
  const HRESULT hr = ReadEndpointBlob(flow, record.nIndex, kDeviceFormatKey, &block, sizeof block);
  if (FAILED(hr)) return hr;
  // SetFormat builds on this copy, so it is refreshed with each successful read; after a failure
  // the old one stays.
  record.wfxDevice = block;
  *channels = block.Format.nChannels;
  *rate = block.Format.nSamplesPerSec;
  *bits = block.Format.wBitsPerSample;
  *channelMask = block.dwChannelMask;
  return S_OK;
}

// Writes the device format and then the engine's, always as stereo. The writes are separate: if a
// later one fails, the earlier ones stay in the store. The record's copy is left alone until
// GetFormat reads the format back.
HRESULT CEndpointManager::SetFormat(EDataFlow flow, EndpointInfo& record, uint32_t bits, uint32_t rate) {
  WAVEFORMATEXTENSIBLE block = record.wfxDevice;  // its tag and cbSize are kept
  block.Format.nChannels = 2;
  block.Format.nSamplesPerSec = rate;
  // 24 bits at 48000 Hz give 24 / 8 * 2 = 6 bytes a frame and 288000 bytes a second. The engine's
  // block below has 8 bytes a frame, so 384000.
  block.Format.nBlockAlign = static_cast<WORD>(bits / 8 * 2);
  block.Format.nAvgBytesPerSec = block.Format.nBlockAlign * rate;
  block.Format.wBitsPerSample = static_cast<WORD>(bits);
  block.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
  block.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  block.SubFormat = kSubtypePcm;
  HRESULT hr = WriteFormatProperty(flow, record.nIndex, kDeviceFormatKey, block);
  if (FAILED(hr)) return hr;
  // The engine mixes in 32-bit floating point at the device's rate.
  block.Format.nBlockAlign = 8;
  block.Format.nAvgBytesPerSec = 8 * rate;
  block.Format.wBitsPerSample = 32;
  block.Samples.wValidBitsPerSample = 32;
  block.SubFormat = kSubtypeFloat;
  hr = WriteFormatProperty(flow, record.nIndex, kEngineFormatKey, block);
  // Other classes are done after the one engine key; kOsClassWindows8 has two more copies to bring
  // in line.
  if (FAILED(hr) || m_nOsClass != kOsClassWindows8) return hr;
  for (const PROPERTYKEY& key : kEngineFormat8Keys) {
    hr = WriteFormatProperty(flow, record.nIndex, key, block);
    if (FAILED(hr)) return hr;
  }
  return hr;
}

HRESULT CEndpointManager::GetRenderFormat(uint32_t* channels, uint32_t* rate, uint32_t* bits, uint32_t* channelMask) {
  // Playback works on record 0 alone, even when several playback endpoints matched.
  if (!channels || !rate || !bits || !channelMask || !m_pPlayer || m_nRender == 0) return E_FAIL;
  return GetFormat(eRender, m_aRender[0], channels, rate, bits, channelMask);
}

HRESULT CEndpointManager::SetRenderFormat(uint32_t bits, uint32_t rate) {
  if (!m_pPlayer || m_nRender == 0) return E_FAIL;
  return SetFormat(eRender, m_aRender[0], bits, rate);
}

HRESULT CEndpointManager::GetCaptureFormat(uint32_t index, uint32_t* channels, uint32_t* rate, uint32_t* bits,
                                           uint32_t* channelMask) {
  // Here index counts the recording records, from 0 to m_nCapture - 1; GetFormat goes on to the
  // system's position through nIndex.
  if (!channels || !rate || !bits || !channelMask || !m_pPlayer || index >= m_nCapture) return E_FAIL;
  return GetFormat(eCapture, m_aCapture[index], channels, rate, bits, channelMask);
}

HRESULT CEndpointManager::SetCaptureFormat(uint32_t index, uint32_t bits, uint32_t rate) {
  if (!m_pPlayer || index >= m_nCapture) return E_FAIL;
  return SetFormat(eCapture, m_aCapture[index], bits, rate);
}

namespace {

// A level or range that is not a finite number (a device's reply can hold
// anything) is refused: nothing shows or maps it.
HRESULT GetVolume(const EndpointInfo& record, float* left, float* right, float* minimum, float* maximum,
                  float* step) {
  if (record.pLevel) {
    // Both channels write the range: it ends as channel 1's when both answer.
    GetChannelLevel(record.pLevel.get(), 0, left, minimum, maximum, step);
    // A control that does not answer for channel 1 leaves *right as the caller set it, and the
    // range as channel 0 gave it.
    GetChannelLevel(record.pLevel.get(), 1, right, minimum, maximum, step);
  }
  // Without a level control nothing above was written and the caller's own values are tested, so
  // all five must be initialized before the call.
  for (const float value : {*left, *right, *minimum, *maximum, *step}) {
    if (!std::isfinite(value)) return E_UNEXPECTED;
  }
  return S_OK;
}

HRESULT SetVolume(const EndpointInfo& record, float left, float right) {
  // With a stored range of -60 to 0, a request for 3 becomes 0 and one for -80 becomes -60. Each
  // channel has its own range.
  left = Clamp(left, record.afMin[0], record.afMax[0]);
  right = Clamp(right, record.afMin[1], record.afMax[1]);
  if (record.pLevel) {
    SetChannelLevel(record.pLevel.get(), 0, left);
    SetChannelLevel(record.pLevel.get(), 1, right);
  }
  // The answer is the same with or without a level control, and the results of the two channels
  // are not passed on.
  return S_OK;
}

}  // namespace

HRESULT CEndpointManager::GetRenderVolume(float* left, float* right, float* minimum, float* maximum, float* step) {
  if (!left || !right || !minimum || !maximum || !step || m_nRender == 0) return E_FAIL;
  return GetVolume(m_aRender[0], left, right, minimum, maximum, step);
}

HRESULT CEndpointManager::SetRenderVolume(float left, float right) {
  if (m_nRender == 0) return E_FAIL;
  return SetVolume(m_aRender[0], left, right);
}

HRESULT CEndpointManager::GetCaptureVolume(uint32_t index, float* left, float* right, float* minimum,
                                           float* maximum, float* step) {
  // The null tests matter because GetVolume reads through all five pointers even when the record
  // has no control.
  if (!left || !right || !minimum || !maximum || !step || index >= m_nCapture) return E_FAIL;
  return GetVolume(m_aCapture[index], left, right, minimum, maximum, step);
}

HRESULT CEndpointManager::SetCaptureVolume(uint32_t index, float left, float right) {
  if (index >= m_nCapture) return E_FAIL;
  return SetVolume(m_aCapture[index], left, right);
}

HRESULT CEndpointManager::GetCaptureMute(uint32_t index, BOOL* mute) {
  // A recording input may lack a mute, since its walk can end at a connector before one is found.
  if (!mute || index >= m_nCapture || !m_aCapture[index].pMute) return E_FAIL;
  return m_aCapture[index].pMute->GetMute(mute);
}

HRESULT CEndpointManager::GetSelectedInput(uint32_t* index) {
  if (!index) return E_FAIL;
  *index = 0;
  // The selector is taken from the first recording record alone. *index is already 0 when this
  // fails.
  if (m_nCapture == 0 || !m_aCapture[0].pInputSelector) return E_FAIL;
  UINT part = 0;
  const HRESULT hr = m_aCapture[0].pInputSelector->GetSelection(&part);
  if (FAILED(hr)) return hr;
  // Turns the selected part's id into a record index: with stored ids 5 and 9, a selection of 9
  // gives 1. If no record has the id, *index stays 0 and the call still succeeds.
  for (uint32_t i = 0; i < m_nCapture; ++i) {
    if (m_aCapture[i].nPartId == part) {
      *index = i;
      break;
    }
  }
  return hr;
}

}  // namespace orvi::panel
