// The lab's Windows audio endpoints through the published Core Audio
// interfaces: COM conventions, enumeration, properties, the device topology
// and its controls, and the panel's two topology walks on every shape of
// topology the profiles give.
#include <cmath>
#include <cstring>

#include "tests/sim/endpoint_client.h"

namespace orvi {

using namespace test;

namespace {

// Default profile: another vendor's speakers, then the device's speakers,
// line input and S/PDIF input.
constexpr UINT kOtherSpeakers = 0, kSpeakers = 1, kLineIn = 2, kSpdifIn = 3;

// The line input, its topology's connector 0 and the jack that leads to.
struct LineIn {
  // The members are filled from top to bottom, each obtained through an earlier one. They stay
  // held together so a test can query any link of the chain.
  ComPtr<IMMDeviceCollection> collection;
  ComPtr<IMMDevice> device;
  // The topology of the endpoint itself. The device's own topology, with the volumes and the
  // multiplexer, is reached only by crossing from connector to connected.
  ComPtr<IDeviceTopology> topology;
  ComPtr<IConnector> connector;
  ComPtr<IConnector> connected;
};

// An ASSERT failure returns from this helper only, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE. Otherwise a test would go on with null pointers.
void OpenLineIn(LineIn& o) {
  // The indices kOtherSpeakers to kSpdifIn count positions in a collection of both flows and all
  // states. A narrower flow renumbers them: the line input is 2 here but 0 among the capture
  // endpoints.
  o.collection = EndpointTest::Collection(eAll, DEVICE_STATEMASK_ALL);
  o.device = EndpointTest::Item(o.collection.get(), kLineIn);
  ASSERT_EQ(o.device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, o.topology.put_void()), S_OK);
  ASSERT_EQ(o.topology->GetConnector(0, o.connector.put()), S_OK);
  ASSERT_EQ(o.connector->GetConnectedTo(o.connected.put()), S_OK);
}

TEST_F(EndpointTest, ObjectsFollowTheComConventions) {
  auto enumerator = Enumerator();
  ASSERT_TRUE(enumerator);
  // Other classes go on to COM.
  void* other = reinterpret_cast<void*>(1);
  // Only failure is required, not a particular code, since the answer for a class the lab does not
  // serve is COM's to give.
  EXPECT_NE(dev::CoCreateInstance(CLSID_DeviceTopology, nullptr, CLSCTX_ALL, IID_IUnknown, &other), S_OK);
  EXPECT_EQ(dev::CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator, nullptr),
            E_POINTER);

  LineIn line;
  ASSERT_NO_FATAL_FAILURE(OpenLineIn(line));
  // The names refer to the members of line, which keeps the references. Nothing here may outlive
  // line.
  auto& [collection, device, topology, connector, connected] = line;
  ComPtr<IAudioEndpointVolume> volume;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void()), S_OK);

  // Every object: QueryInterface for IUnknown gives one identity, an unknown
  // interface E_NOINTERFACE with the output cleared, a null output E_POINTER.
  IUnknown* const objects[] = {enumerator.get(), collection.get(), device.get(), topology.get(),
                               connector.get(),  connected.get(),  volume.get()};
  // Each object stays held by its ComPtr for the whole loop, so the raw pointers in the array need
  // no references of their own.
  for (IUnknown* object : objects) {
    SCOPED_TRACE(testing::Message() << "object " << (&object - objects));
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // The second query goes through a, the IUnknown just obtained, so asking an identity for
    // itself must lead back to the same pointer. Each successful query adds a reference that has
    // to be released by hand, because a and b are raw pointers.
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
    ASSERT_EQ(a->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
    EXPECT_EQ(a, b);
    b->Release();
    // The output starts as a non-null dummy. If it started as nullptr, a QueryInterface that left
    // it untouched would pass for one that cleared it.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // AddRef and Release count: two up, two down, back where it was.
    ULONG up = a->AddRef();
    // If a's count is n after the queries, AddRef returns n + 1 and this Release must return n.
    // The Release after it gives back the reference a got from QueryInterface.
    EXPECT_EQ(a->Release(), up - 1);
    a->Release();
  }

  // A connector is a part and answers both; a connected jack is a connector,
  // not a subunit.
  ComPtr<IPart> part;
  EXPECT_EQ(connected->QueryInterface(IID_IPart, part.put_void()), S_OK);
  ComPtr<IConnector> back;
  EXPECT_EQ(part->QueryInterface(IID_IConnector, back.put_void()), S_OK);
  // The trip from connector to part and back has to end at the very same interface pointer. That
  // is stricter than COM's own rule, which promises a stable pointer only for IUnknown.
  EXPECT_EQ(back.get(), connected.get());
  ComPtr<ISubUnit> subunit;
  EXPECT_EQ(part->QueryInterface(IID_ISubUnit, subunit.put_void()), E_NOINTERFACE);
  ComPtr<IMMEndpoint> endpoint;
  ASSERT_EQ(device->QueryInterface(IID_IMMEndpoint, endpoint.put_void()), S_OK);
  // Starts as the opposite of the expected value, so a GetDataFlow that returns S_OK without
  // writing anything is caught.
  EDataFlow flow = eRender;
  EXPECT_EQ(endpoint->GetDataFlow(&flow), S_OK);
  EXPECT_EQ(flow, eCapture);
}

// Covers one call per method with its output, or its required input, missing. Everything the table
// needs is opened first under ASSERT, so an E_POINTER below can only come from the null argument
// and not from a failed set-up.
TEST_F(EndpointTest, NullOutputsAreRefusedWithEPointer) {
  auto enumerator = Enumerator();
  LineIn line;
  ASSERT_NO_FATAL_FAILURE(OpenLineIn(line));
  auto& [collection, device, topology, connector, connected] = line;
  ComPtr<IPart> jack;
  ASSERT_EQ(connected->QueryInterface(IID_IPart, jack.put_void()), S_OK);
  ComPtr<IPartsList> list;
  ASSERT_EQ(jack->EnumPartsOutgoing(list.put()), S_OK);
  ComPtr<IAudioEndpointVolume> volume;
  ASSERT_EQ(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void()), S_OK);
  ComPtr<IPropertyStore> store;
  ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.put()), S_OK);

  // The calls run while the array is being initialised, in the order written, and the loop below
  // only compares stored results. The GetDevice entry hands out device as an output, so later
  // entries fetch the line input from the collection again instead of relying on it.
  const struct {
    const char* call;
    HRESULT hr;
  } cases[] = {
      {"EnumAudioEndpoints", enumerator->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, nullptr)},
      {"GetDefaultAudioEndpoint", enumerator->GetDefaultAudioEndpoint(eRender, eConsole, nullptr)},
      {"GetDevice (no id)", enumerator->GetDevice(nullptr, device.put())},
      {"RegisterEndpointNotificationCallback", enumerator->RegisterEndpointNotificationCallback(nullptr)},
      {"GetCount", collection->GetCount(nullptr)},
      {"Item", collection->Item(0, nullptr)},
      {"Activate", Item(collection.get(), kLineIn)->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, nullptr)},
      {"OpenPropertyStore", Item(collection.get(), kLineIn)->OpenPropertyStore(STGM_READ, nullptr)},
      {"GetId", Item(collection.get(), kLineIn)->GetId(nullptr)},
      {"GetState", Item(collection.get(), kLineIn)->GetState(nullptr)},
      {"GetValue", store->GetValue(PKEY_Device_FriendlyName, nullptr)},
      {"GetConnector", topology->GetConnector(0, nullptr)},
      {"GetDataFlow", connector->GetDataFlow(nullptr)},
      {"GetConnectedTo", connector->GetConnectedTo(nullptr)},
      {"GetLocalId", jack->GetLocalId(nullptr)},
      {"GetSubType", jack->GetSubType(nullptr)},
      {"GetPartType", jack->GetPartType(nullptr)},
      {"EnumPartsOutgoing", jack->EnumPartsOutgoing(nullptr)},
      {"Activate (part)", jack->Activate(CLSCTX_ALL, IID_IAudioMute, nullptr)},
      {"GetPart", list->GetPart(0, nullptr)},
      {"RegisterControlChangeNotify", volume->RegisterControlChangeNotify(nullptr)},
      {"GetMute", volume->GetMute(nullptr)},
      {"GetVolumeRange", volume->GetVolumeRange(nullptr, nullptr, nullptr)},
  };
  for (const auto& c : cases) EXPECT_EQ(c.hr, E_POINTER) << c.call;
}

TEST_F(EndpointTest, EnumerationHonoursDataFlowAndStateMask) {
  // name, flow, mask; counts plugged and unplugged (another vendor's
  // speakers stay active).
  const struct {
    EDataFlow flow;
    DWORD mask;
    // Unplugging changes an endpoint's state but does not remove it. With both flows, the active
    // count falls from 4 to 1, while one render and two capture endpoints turn up as unplugged.
    // The mask of all states therefore still counts 1 + 1 + 2 = 4.
    UINT plugged, unplugged;
  } cases[] = {
      {eRender, DEVICE_STATE_ACTIVE, 2, 1},       {eCapture, DEVICE_STATE_ACTIVE, 2, 0},
      {eAll, DEVICE_STATE_ACTIVE, 4, 1},          {eRender, DEVICE_STATE_UNPLUGGED, 0, 1},
      {eCapture, DEVICE_STATE_UNPLUGGED, 0, 2},   {eAll, DEVICE_STATEMASK_ALL, 4, 4},
      {eAll, DEVICE_STATE_DISABLED | DEVICE_STATE_NOTPRESENT, 0, 0},
  };
  // One enumerator serves both rounds, so it has to report the states of the moment and not those
  // from when it was created.
  auto enumerator = Enumerator();
  // The plugged round must come first, because the loop unplugs the device and never plugs it in
  // again.
  for (bool plugged : {true, false}) {
    if (!plugged) sim::Lab::Unplug();
    for (const auto& c : cases) {
      ComPtr<IMMDeviceCollection> collection;
      ASSERT_EQ(enumerator->EnumAudioEndpoints(c.flow, c.mask, collection.put()), S_OK);
      // A value no row expects, so a GetCount that does not write its output fails the comparison.
      UINT count = 99;
      EXPECT_EQ(collection->GetCount(&count), S_OK);
      EXPECT_EQ(count, plugged ? c.plugged : c.unplugged)
          << "flow " << c.flow << " mask " << c.mask << (plugged ? " plugged" : " unplugged");
      for (UINT i = 0; i < count; ++i) {
        DWORD state = 0;
        EXPECT_EQ(Item(collection.get(), i)->GetState(&state), S_OK);
        // The count alone could be right with the wrong endpoints in the collection, so each
        // item's state must also share a bit with the mask.
        EXPECT_NE(state & c.mask, 0u);
      }
      ComPtr<IMMDevice> beyond;
      // Valid indices run from 0 to count - 1, so count is the first one that must be refused. For
      // an empty collection this is index 0.
      EXPECT_EQ(collection->Item(count, beyond.put()), E_INVALIDARG);
    }
  }
  ComPtr<IMMDeviceCollection> none;
  // The flow 3 is one past eAll, the last real value of EDataFlow. The two masks after it are the
  // empty one and 0x10, the first bit outside DEVICE_STATEMASK_ALL. These are caller errors,
  // unlike a valid query that matches nothing, which gives S_OK and an empty collection.
  EXPECT_EQ(enumerator->EnumAudioEndpoints(static_cast<EDataFlow>(3), DEVICE_STATE_ACTIVE, none.put()), E_INVALIDARG);
  EXPECT_EQ(enumerator->EnumAudioEndpoints(eAll, 0, none.put()), E_INVALIDARG);
  EXPECT_EQ(enumerator->EnumAudioEndpoints(eAll, 0x10, none.put()), E_INVALIDARG);
  // An unplugged endpoint cannot be activated.
  ComPtr<IMMDeviceCollection> all;
  // The device is still unplugged from the second round. Asking for all states keeps its endpoints
  // in the collection, so kSpeakers still points at its speakers.
  ASSERT_EQ(enumerator->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, all.put()), S_OK);
  ComPtr<IDeviceTopology> topology;
  EXPECT_EQ(Item(all.get(), kSpeakers)->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.put_void()),
            static_cast<HRESULT>(0x88890004));
}

TEST_F(EndpointTest, DevicesAreFoundByIdAndTheDefaultIsTheFirstActive) {
  auto enumerator = Enumerator();
  auto all = Collection(eAll, DEVICE_STATEMASK_ALL);
  LPWSTR id = nullptr;
  // GetId allocates the string and the caller owns it. It is used for the lookup below and then
  // freed with CoTaskMemFree.
  ASSERT_EQ(Item(all.get(), kSpdifIn)->GetId(&id), S_OK);
  ComPtr<IMMDevice> found;
  EXPECT_EQ(enumerator->GetDevice(id, found.put()), S_OK);
  EXPECT_EQ(Text(found.get(), PKEY_Device_FriendlyName), L"SPDIF Rx (Orvi Q-7x)");
  CoTaskMemFree(id);
  EXPECT_EQ(enumerator->GetDevice(L"{0.0.0.00000000}.{nothing}", found.put()), static_cast<HRESULT>(0x80070490));
  ComPtr<IMMDevice> speakers;
  // Two render endpoints are active here, and the other vendor's speakers win because they come
  // first. Two different roles are asked for in this test, and both follow the order of the
  // endpoints.
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, speakers.put()), S_OK);
  EXPECT_EQ(Text(speakers.get(), PKEY_Device_FriendlyName), L"Speakers (Realtek High Definition Audio)");
  ComPtr<IMMDevice> input;
  ASSERT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, input.put()), S_OK);
  EXPECT_EQ(Text(input.get(), PKEY_Device_FriendlyName), L"Line In (Orvi Q-7x)");
  sim::Lab::Unplug();
  // With the device gone no capture endpoint is active, so a well-formed request finds nothing.
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, input.put()), static_cast<HRESULT>(0x80070490));
  // Refused for the flow itself: a default belongs to one direction. The other vendor's speakers
  // are still active at this point, so a lack of endpoints would not explain the failure.
  EXPECT_EQ(enumerator->GetDefaultAudioEndpoint(eAll, eConsole, input.put()), E_INVALIDARG);
}

TEST_F(EndpointTest, PropertiesHaveTheTypesThePanelReads) {
  auto all = Collection(eAll, DEVICE_STATEMASK_ALL);
  const struct {
    UINT index;
    const wchar_t* name;
    WORD bits;
  } cases[] = {{kOtherSpeakers, L"Speakers (Realtek High Definition Audio)", 16},
               {kSpeakers, L"Speakers (Orvi Q-7x)", 24},
               {kLineIn, L"Line In (Orvi Q-7x)", 24},
               {kSpdifIn, L"SPDIF Rx (Orvi Q-7x)", 24}};
  for (const auto& c : cases) {
    auto device = Item(all.get(), c.index);
    EXPECT_EQ(Text(device.get(), PKEY_Device_FriendlyName), c.name);
    std::wstring hardwareId = Text(device.get(), sim::endpoints::kKeyHardwareId);
    // The device's text must be present for its own endpoints and absent for the other vendor's,
    // so one comparison checks both directions. MatchingIndices relies on this distinction in the
    // tests of the walks.
    EXPECT_EQ(hardwareId.find(L"VID_3F57&PID_7171&MI_01") != std::wstring::npos, c.index != kOtherSpeakers)
        << hardwareId;
    // The match text is 23 characters long, so a longer value shows that a reader must search
    // inside the string and cannot compare it whole.
    EXPECT_GT(hardwareId.size(), 23u) << "the match text sits inside longer text";
    ComPtr<IPropertyStore> store;
    ASSERT_EQ(device->OpenPropertyStore(STGM_READ, store.put()), S_OK);
    for (const PROPERTYKEY& key : sim::endpoints::kFormatKeys) {
      PROPVARIANT v;
      ASSERT_EQ(store->GetValue(key, &v), S_OK);
      ASSERT_EQ(v.vt, VT_BLOB);
      // 40 bytes are the 18 of WAVEFORMATEX plus the 22 that its cbSize announces for the
      // extensible part.
      ASSERT_EQ(v.blob.cbSize, 40u);
      WAVEFORMATEXTENSIBLE f;
      // Copied out before PropVariantClear frees the blob, and so that the fields are read from a
      // properly typed object.
      std::memcpy(&f, v.blob.pBlobData, sizeof f);
      EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
      EXPECT_EQ(f.Format.cbSize, 22);
      EXPECT_EQ(f.Format.nChannels, 2);
      EXPECT_EQ(f.Format.nSamplesPerSec, 48000u);
      EXPECT_EQ(f.dwChannelMask, 3u);
      // Compares addresses, which works because key refers to the array element itself. Only the
      // first key holds the device format, PCM at the endpoint's own depth; the others hold 32-bit
      // float.
      bool deviceFormat = &key == &sim::endpoints::kFormatKeys[0];
      EXPECT_EQ(f.Format.wBitsPerSample, deviceFormat ? c.bits : 32);
      EXPECT_TRUE(IsEqualGUID(f.SubFormat, deviceFormat ? KSDATAFORMAT_SUBTYPE_PCM : KSDATAFORMAT_SUBTYPE_IEEE_FLOAT));
      EXPECT_EQ(PropVariantClear(&v), S_OK);  // CoTaskMemAlloc'd, as Windows hands it out
    }
    PROPVARIANT v;
    // A missing key is not an error for a property store: the call succeeds and the variant is
    // empty. Readers must therefore look at vt and not only at the HRESULT.
    EXPECT_EQ(store->GetValue(PKEY_AudioEndpoint_FormFactor, &v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY) << "a key the endpoint lacks";
  }
}

// A 40-byte block as the panel writes it.
WAVEFORMATEXTENSIBLE Format(WORD bits, DWORD rate, const GUID& sub) {
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = rate;
  // Bytes per frame for two channels: 24 bits give 24 / 8 * 2 = 6. At 96000 Hz the next line makes
  // that 576000 bytes per second.
  f.Format.nBlockAlign = static_cast<WORD>(bits / 8 * 2);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
  f.Format.wBitsPerSample = bits;
  f.Format.cbSize = 22;
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = 3;
  f.SubFormat = sub;
  return f;
}

// The size and type are passed apart from the data so that callers can describe a block wrongly on
// purpose. The data stays the caller's and has to live until SetValue returns.
HRESULT WriteBlob(IPropertyStore* store, const PROPERTYKEY& key, const void* data, ULONG size, VARTYPE type = VT_BLOB) {
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = type;
  // The blob members are filled whatever the type is. For VT_LPWSTR or VT_UI4 the union then holds
  // no meaningful value, so the store has to refuse by the type tag before it uses the contents.
  v.blob.cbSize = size;
  v.blob.pBlobData = static_cast<BYTE*>(const_cast<void*>(data));
  return store->SetValue(key, v);  // points at the caller's block: never cleared
}

TEST_F(EndpointTest, FormatWritesReachEveryLaterReaderAndBadValuesAreRefused) {
  auto all = Collection(eAll, DEVICE_STATEMASK_ALL);
  auto device = Item(all.get(), kSpeakers);
  ComPtr<IPropertyStore> read, write;
  ASSERT_EQ(device->OpenPropertyStore(STGM_READ, read.put()), S_OK);
  ASSERT_EQ(device->OpenPropertyStore(STGM_READWRITE, write.put()), S_OK);
  // The rate of 96000 differs from the profile's 48000, so a reader that still sees the old format
  // cannot match by chance.
  WAVEFORMATEXTENSIBLE pcm = Format(24, 96000, KSDATAFORMAT_SUBTYPE_PCM);
  WAVEFORMATEXTENSIBLE flt = Format(32, 96000, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  // Access is fixed by how the store was opened. The same block is accepted below through the
  // store opened for writing.
  EXPECT_EQ(WriteBlob(read.get(), PKEY_AudioEngine_DeviceFormat, &pcm, 40), STG_E_ACCESSDENIED);
  // Mirrors what the keys held before: the first takes PCM, the other three take float.
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(WriteBlob(write.get(), sim::endpoints::kFormatKeys[k], k == 0 ? &pcm : &flt, 40), S_OK) << k;

  // Read back through a store opened afterwards, on a device object taken anew.
  ComPtr<IPropertyStore> again;
  // Index 1 among the render endpoints is the same device speakers as kSpeakers in the full
  // collection, because the render endpoints come first there.
  ASSERT_EQ(Item(Collection(eRender).get(), 1)->OpenPropertyStore(STGM_READ, again.put()), S_OK);
  for (size_t k = 0; k < 4; ++k) {
    PROPVARIANT v;
    ASSERT_EQ(again->GetValue(sim::endpoints::kFormatKeys[k], &v), S_OK);
    ASSERT_EQ(v.vt, VT_BLOB);
    ASSERT_EQ(v.blob.cbSize, 40u);
    EXPECT_EQ(std::memcmp(v.blob.pBlobData, k == 0 ? &pcm : &flt, 40), 0) << k;
    PropVariantClear(&v);
  }
  // The other endpoints keep theirs.
  PROPVARIANT v;
  ComPtr<IPropertyStore> line;
  ASSERT_EQ(Item(all.get(), kLineIn)->OpenPropertyStore(STGM_READ, line.put()), S_OK);
  ASSERT_EQ(line->GetValue(PKEY_AudioEngine_DeviceFormat, &v), S_OK);
  // WAVEFORMATEX is the leading part of the extensible block, so the rate can be read without the
  // rest.
  EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(v.blob.pBlobData)->nSamplesPerSec, 48000u);
  PropVariantClear(&v);

  // The tag still says extensible, but only 10 extra bytes are announced where that layout needs
  // 22.
  WAVEFORMATEXTENSIBLE shortExtension = pcm;
  shortExtension.Format.cbSize = 10;
  // Copies just the 18-byte head. The tag and cbSize must change with it, or the block would still
  // promise an extension that is not there.
  WAVEFORMATEX plain = pcm.Format;
  plain.wFormatTag = WAVE_FORMAT_PCM;
  plain.cbSize = 0;
  // Announces 30 bytes after the head, 48 in all, but is written with a size of 18. Trusting
  // cbSize would mean reading past the end of the blob.
  WAVEFORMATEX overlong = plain;
  overlong.cbSize = 30;
  // The first 40 bytes are a valid format and one zero byte follows, so the length is the only
  // reason to refuse it.
  uint8_t big[41] = {};
  std::memcpy(big, &pcm, 40);
  const struct {
    const char* what;
    const void* data;
    ULONG size;
    VARTYPE type;
    const PROPERTYKEY* key;
    HRESULT expected;
  } cases[] = {
      {"text, not a blob", &pcm, 40, VT_LPWSTR, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"number, not a blob", &pcm, 40, VT_UI4, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"no data", nullptr, 40, VT_BLOB, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"10 bytes", &pcm, 10, VT_BLOB, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"41 bytes", big, 41, VT_BLOB, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"extensible, cut short", &pcm, 30, VT_BLOB, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"extensible, wrong cbSize", &shortExtension, 40, VT_BLOB, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"cbSize beyond the blob", &overlong, 18, VT_BLOB, &PKEY_AudioEngine_DeviceFormat, E_INVALIDARG},
      {"friendly name", &pcm, 40, VT_BLOB, &PKEY_Device_FriendlyName, STG_E_ACCESSDENIED},
      {"plain WAVEFORMATEX", &plain, 18, VT_BLOB, &PKEY_AudioEngine_DeviceFormat, S_OK},
  };
  for (const auto& c : cases) {
    if (c.type == VT_BLOB) {
      EXPECT_EQ(WriteBlob(write.get(), *c.key, c.data, c.size), c.expected) << c.what;
    } else {
      EXPECT_EQ(WriteBlob(write.get(), *c.key, c.data, c.size, c.type), c.expected) << c.what;
    }
  }
  // What the refused writes left: the plain format (the only accepted one), 18 bytes.
  ASSERT_EQ(again->GetValue(PKEY_AudioEngine_DeviceFormat, &v), S_OK);
  // The store in again was opened before these writes, yet it returns the 18-byte block. An open
  // store therefore reads live values and holds no snapshot.
  EXPECT_EQ(v.blob.cbSize, 18u);
  EXPECT_EQ(std::memcmp(v.blob.pBlobData, &plain, 18), 0);
  PropVariantClear(&v);
}

TEST_F(EndpointTest, DefaultTopologiesHaveTheProductsShape) {
  // The panel's walks, as it performs them, on the default profile.
  auto render = Collection(eRender);
  std::vector<UINT> speakers = MatchingIndices(render.get(), 0x3F57, 0x7171, 1);
  // The other vendor's speakers occupy index 0 and must not match, so the result is the single
  // index 1. The walk takes this index, which counts within the render collection.
  ASSERT_EQ(speakers, std::vector<UINT>{1});
  WalkResult r = WalkRender(render.get(), speakers[0]);
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_TRUE(r.level);
  ASSERT_TRUE(r.mute);
  UINT channels = 0;
  EXPECT_EQ(r.level->GetChannelCount(&channels), S_OK);
  EXPECT_EQ(channels, 2u);

  auto capture = Collection(eCapture);
  std::vector<UINT> inputs = MatchingIndices(capture.get(), 0x3F57, 0x7171, 1);
  ASSERT_EQ(inputs, (std::vector<UINT>{0, 1}));
  WalkResult line = WalkCapture(capture.get(), 0);
  WalkResult spdif = WalkCapture(capture.get(), 1);
  ASSERT_EQ(line.hr, S_OK);
  ASSERT_EQ(spdif.hr, S_OK);
  EXPECT_TRUE(IsEqualGUID(line.connector, kLineConnector));
  EXPECT_TRUE(IsEqualGUID(spdif.connector, KSNODETYPE_SPDIF_INTERFACE));
  EXPECT_TRUE(line.level && line.mute && line.selector);
  // The S/PDIF path has a mute but no volume. Code that uses a walk's result has to test each
  // control separately, even when the walk returned S_OK.
  EXPECT_TRUE(!spdif.level && spdif.mute && spdif.selector);
  EXPECT_EQ(line.partId, 0x20006u) << "the line input's volume feeds the multiplexer";
  EXPECT_EQ(spdif.partId, 0x2000Au) << "the S/PDIF input's mute feeds the multiplexer";

  // The multiplexer is one part: both inputs' selectors see one selection.
  UINT selected = 0;
  // A selection is the id of the part that feeds the multiplexer, not a position. That is why the
  // walks record partId: it is the value to pass to SetSelection to choose that input.
  EXPECT_EQ(line.selector->GetSelection(&selected), S_OK);
  EXPECT_EQ(selected, line.partId) << "the line input is selected at first";
  EXPECT_EQ(line.selector->SetSelection(spdif.partId, nullptr), S_OK);
  EXPECT_EQ(spdif.selector->GetSelection(&selected), S_OK);
  EXPECT_EQ(selected, spdif.partId);
  // This id does not belong to a part wired into the multiplexer, so it is refused. The check
  // after it confirms that the refusal left the S/PDIF input selected.
  EXPECT_EQ(line.selector->SetSelection(0x20005, nullptr), E_INVALIDARG) << "a part that does not feed it";
  EXPECT_EQ(spdif.selector->GetSelection(&selected), S_OK);
  EXPECT_EQ(selected, spdif.partId);

  // Parts by id in the device's topology, with their kinds and sub-types.
  ComPtr<IDeviceTopology> endpointTopology, device;
  // GetPartById has to be asked of the topology that owns the part. The route there runs from the
  // endpoint's connector 0 to the connected jack, then to the jack as a part, and from the part to
  // the device's topology.
  ASSERT_EQ(Item(capture.get(), 0)->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, endpointTopology.put_void()),
            S_OK);
  ComPtr<IConnector> connector, jack;
  ASSERT_EQ(endpointTopology->GetConnector(0, connector.put()), S_OK);
  ASSERT_EQ(connector->GetConnectedTo(jack.put()), S_OK);
  ComPtr<IPart> jackPart;
  ASSERT_EQ(jack->QueryInterface(IID_IPart, jackPart.put_void()), S_OK);
  ASSERT_EQ(jackPart->GetTopologyObjects(device.put()), S_OK);
  // The connectors in this table have ids from 0x10001 and the subunits from 0x20002. The jacks of
  // all three device endpoints are found in one topology, although it was reached through the line
  // input.
  const struct {
    UINT id;
    PartType type;
    GUID sub;
  } parts[] = {{0x10001, Connector, KSNODETYPE_SPEAKER}, {0x20002, Subunit, KSNODETYPE_VOLUME},
               {0x20003, Subunit, KSNODETYPE_MUTE},      {0x10002, Connector, kLineConnector},
               {0x20007, Subunit, kMux},                 {0x10003, Connector, KSNODETYPE_SPDIF_INTERFACE}};
  for (const auto& p : parts) {
    ComPtr<IPart> part;
    ASSERT_EQ(device->GetPartById(p.id, part.put()), S_OK) << std::hex << p.id;
    PartType type;
    GUID sub;
    EXPECT_EQ(part->GetPartType(&type), S_OK);
    EXPECT_EQ(type, p.type) << std::hex << p.id;
    EXPECT_EQ(part->GetSubType(&sub), S_OK);
    EXPECT_TRUE(IsEqualGUID(sub, p.sub)) << std::hex << p.id;
  }
  ComPtr<IPart> missing;
  EXPECT_EQ(device->GetPartById(0x12345, missing.put()), static_cast<HRESULT>(0x80070490));
  // The connector at the far end of a path has nothing beyond it.
  ComPtr<IPart> stream;
  // This is the stream end of a path. Running out of parts is reported as an error and not as an
  // empty list, so a walk has to recognise this connector and stop before asking for more.
  ASSERT_EQ(device->GetPartById(0x10004, stream.put()), S_OK);
  ComPtr<IPartsList> beyond;
  EXPECT_EQ(stream->EnumPartsOutgoing(beyond.put()), static_cast<HRESULT>(0x80070490));
  DataFlow flow;
  // This is the endpoint's own connector, not the jack it leads to. DataFlow, with In and Out, is
  // a different type from the EDataFlow used for endpoints.
  EXPECT_EQ(connector->GetDataFlow(&flow), S_OK);
  EXPECT_EQ(flow, Out);
}

TEST_F(EndpointTest, PanelWalksOnEveryProfileShape) {
  const struct {
    const char* file;  // nullptr: the default
    size_t render, capture;  // matching endpoints
    // Where a count is 0 the matching result is never compared, because the loop over that flow
    // does not run. The same goes for selector when nothing captures.
    HRESULT renderWalk, captureWalk;  // of the first match of each flow
    bool selector;
  } cases[] = {
      {nullptr, 1, 2, S_OK, S_OK, true},
      {"endpoints-playback-only.json", 1, 0, S_OK, S_OK, false},
      {"endpoints-recording-only.json", 0, 2, S_OK, S_OK, true},
      {"endpoints-nine-playback.json", 9, 0, S_OK, S_OK, false},
      {"endpoints-lower-case.json", 1, 2, S_OK, S_OK, true},
      {"endpoints-wrong-flow.json", 1, 2, kWrongEndpointType, S_OK, true},
      {"endpoints-no-mux.json", 1, 2, S_OK, S_OK, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file ? c.file : "default");
    if (c.file) PlugFile(c.file);
    else Plug("{}");
    // The collections are taken after the profile is plugged in and again for each row, so none
    // describes the shape of the row before.
    auto render = Collection(eRender);
    auto capture = Collection(eCapture);
    std::vector<UINT> r = MatchingIndices(render.get(), 0x3F57, 0x7171, 1);
    std::vector<UINT> k = MatchingIndices(capture.get(), 0x3F57, 0x7171, 1);
    // These stop the test on a mismatch, since the loops below would otherwise judge walks on the
    // wrong set of endpoints.
    ASSERT_EQ(r.size(), c.render);
    ASSERT_EQ(k.size(), c.capture);
    for (size_t i = 0; i < r.size(); ++i) {
      WalkResult w = WalkRender(render.get(), r[i]);
      EXPECT_EQ(w.hr, c.renderWalk) << "render " << i;
      // A walk that fails must not hand out a level, so the control is expected exactly when the
      // result is S_OK.
      EXPECT_EQ(static_cast<bool>(w.level), c.renderWalk == S_OK);
    }
    for (size_t i = 0; i < k.size(); ++i) {
      // The S/PDIF input of the wrong-flow profile is the one that fails.
      bool fails = c.file && std::strcmp(c.file, "endpoints-wrong-flow.json") == 0 && i == 1;
      WalkResult w = WalkCapture(capture.get(), k[i]);
      EXPECT_EQ(w.hr, fails ? kWrongEndpointType : c.captureWalk) << "capture " << i;
      if (!fails) {
        EXPECT_EQ(static_cast<bool>(w.selector), c.selector) << "capture " << i;
        EXPECT_TRUE(w.mute) << "capture " << i;
        // Expected for the profile without a multiplexer too: partId is reported even when there
        // is no selector to use it with.
        EXPECT_EQ(w.partId, i == 0 ? 0x20006u : 0x2000Au) << "capture " << i;
      }
    }
  }
}

TEST_F(EndpointTest, WalksEndWhereATopologyLoopsOrStopsShort) {
  // A connector that closes a path. Only the last case appends it; the others leave the path open
  // on purpose.
  const std::string stream = R"({"id": "0x10000", "kind": "connector", "name": "Stream"})";
  const struct {
    const char* what;
    std::string endpoint;
    bool render;
    // A loop and a dead end are told apart. In the first case the path runs 0x10001, 0x20001,
    // 0x20002 and back to 0x20001, and the walk must end by itself with S_OK. Without the loop,
    // the part after 0x20002 is missing and the error of EnumPartsOutgoing comes through.
    HRESULT walk;
  } cases[] = {
      {"playback path looping back before any connector",
       R"({"name": "Loop", "flow": "render", "loop_to": "0x20001", "parts": [
           {"id": "0x10001", "kind": "connector"}, {"id": "0x20001", "kind": "part"},
           {"id": "0x20002", "kind": "volume"}]})",
       true, S_OK},
      {"playback path ending after the volume",
       R"({"name": "Short", "flow": "render", "parts": [
           {"id": "0x10001", "kind": "connector"}, {"id": "0x20001", "kind": "part"},
           {"id": "0x20002", "kind": "volume"}]})",
       true, static_cast<HRESULT>(0x80070490)},
      {"recording path looping at the multiplexer",
       R"({"name": "Loop", "flow": "capture", "loop_to": "0x20004", "parts": [
           {"id": "0x10002", "kind": "connector", "sub": "line-connector"}, {"id": "0x20004", "kind": "part"},
           {"id": "0x20005", "kind": "mute"}, {"id": "0x20006", "kind": "volume"}, {"id": "0x20007", "kind": "mux", "sub": "mux"}]})",
       false, S_OK},
      {"recording path ending at the multiplexer",
       R"({"name": "Short", "flow": "capture", "parts": [
           {"id": "0x10003", "kind": "connector", "sub": "spdif"}, {"id": "0x20009", "kind": "part"},
           {"id": "0x2000A", "kind": "mute"}, {"id": "0x20007", "kind": "mux", "sub": "mux"}]})",
       false, static_cast<HRESULT>(0x80070490)},
      {"recording path that is only a jack",
       R"({"name": "Jack", "flow": "capture", "parts": [{"id": "0x10003", "kind": "connector"}]})",
       false, static_cast<HRESULT>(0x80070490)},
      {"recording path reaching a connector at once",
       R"({"name": "Direct", "flow": "capture", "parts": [{"id": "0x10003", "kind": "connector"}, )" + stream + "]}",
       false, S_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Plug(R"({"endpoints": [)" + c.endpoint + "]}");
    auto collection = Collection(c.render ? eRender : eCapture);
    // The endpoints above state no hardware id and still have to match the device. Exactly one
    // match also means that index 0 is the right one to walk.
    ASSERT_EQ(MatchingIndices(collection.get(), 0x3F57, 0x7171, 1).size(), 1u);
    WalkResult w = c.render ? WalkRender(collection.get(), 0) : WalkCapture(collection.get(), 0);
    EXPECT_EQ(w.hr, c.walk);
  }
}

TEST_F(EndpointTest, LevelsKeepToTheirRangeAndSteps) {
  auto render = Collection(eRender);
  // kSpeakers can serve as an index here because the render endpoints hold the same positions in
  // both collections.
  WalkResult r = WalkRender(render.get(), kSpeakers);
  ASSERT_TRUE(r.level);
  float lo = 0, hi = 0, step = 0, db = 0;
  // Channels count from 0, so 1 is the second of the two and 2 is the first invalid one.
  ASSERT_EQ(r.level->GetLevelRange(1, &lo, &hi, &step), S_OK);
  EXPECT_EQ(lo, -127.5f);
  EXPECT_EQ(hi, 0.0f);
  EXPECT_EQ(step, 0.5f);
  EXPECT_EQ(r.level->GetLevelRange(2, &lo, &hi, &step), E_INVALIDARG) << "stereo: no channel 2";
  EXPECT_EQ(r.level->GetLevel(0, &db), S_OK);
  EXPECT_EQ(db, -20.0f) << "the profile's initial level";
  const struct {
    // Values outside the range are clamped, and the rest go to the nearest step of 0.5. So -10.2
    // is 20.4 steps below zero and becomes 20, or -10.0, while -10.3 is 20.6 steps and becomes 21,
    // or -10.5.
    float set, got;
  } cases[] = {{-127.5f, -127.5f}, {0.0f, 0.0f}, {-200.0f, -127.5f}, {6.0f, 0.0f}, {-10.2f, -10.0f}, {-10.3f, -10.5f}};
  for (const auto& c : cases) {
    EXPECT_EQ(r.level->SetLevel(1, c.set, nullptr), S_OK) << c.set;
    EXPECT_EQ(r.level->GetLevel(1, &db), S_OK);
    EXPECT_EQ(db, c.got) << c.set;
  }
  // Comparisons with NaN are false, so clamping to the range would not catch it. It has to be
  // refused explicitly.
  EXPECT_EQ(r.level->SetLevel(0, NAN, nullptr), E_INVALIDARG);
  EXPECT_EQ(r.level->SetLevel(2, -1.0f, nullptr), E_INVALIDARG);
  EXPECT_EQ(r.level->SetLevelUniform(-3.0f, nullptr), S_OK);
  float both[2] = {-4.0f, -5.0f};
  // The array holds two values, so a count of 3 must be refused before a third is read. The
  // accepted call after it leaves the channels at -4 and -5, which the endpoint volume reads back
  // below.
  EXPECT_EQ(r.level->SetLevelAllChannels(both, 3, nullptr), E_INVALIDARG);
  EXPECT_EQ(r.level->SetLevelAllChannels(both, 2, nullptr), S_OK);

  // The endpoint volume acts on the same part; its setters refuse what lies
  // outside the range, as Windows does.
  ComPtr<IAudioEndpointVolume> volume;
  ASSERT_EQ(Item(render.get(), kSpeakers)->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void()),
            S_OK);
  EXPECT_EQ(volume->GetChannelVolumeLevel(1, &db), S_OK);
  EXPECT_EQ(db, -5.0f);
  EXPECT_EQ(volume->GetMasterVolumeLevel(&db), S_OK);
  EXPECT_EQ(db, -4.0f) << "the loudest channel";
  // The part's SetLevel clamped 6.0 to 0.0 and succeeded, but here 1.0 is an error. Callers of the
  // endpoint volume have to keep within the range themselves.
  EXPECT_EQ(volume->SetMasterVolumeLevel(1.0f, nullptr), E_INVALIDARG);
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(1.5f, nullptr), E_INVALIDARG);
  // A scalar of 1.0 is the top of the range, which the part then reports as 0.0 dB.
  EXPECT_EQ(volume->SetMasterVolumeLevelScalar(1.0f, nullptr), S_OK);
  EXPECT_EQ(r.level->GetLevel(0, &db), S_OK);
  EXPECT_EQ(db, 0.0f);
  UINT at = 0, count = 0;
  EXPECT_EQ(volume->GetVolumeStepInfo(&at, &count), S_OK);
  // From -127.5 to 0 in steps of 0.5 there are 255 intervals and so 256 positions. The maximum is
  // index 255.
  EXPECT_EQ(count, 256u);
  EXPECT_EQ(at, 255u);
  // The step up must change nothing at index 255, so the step down lands on 254, or -0.5. Had the
  // level risen past the maximum, the step down would only have brought it back to 0.0.
  EXPECT_EQ(volume->VolumeStepUp(nullptr), S_OK);
  EXPECT_EQ(volume->VolumeStepDown(nullptr), S_OK);
  EXPECT_EQ(r.level->GetLevel(0, &db), S_OK);
  EXPECT_EQ(db, -0.5f) << "a step up at the maximum stays there";
}

// Writes once through each interface and reads through the other, so a separate mute flag behind
// either of them would show.
TEST_F(EndpointTest, MuteIsOnePartForTheTopologyAndTheEndpointVolume) {
  auto capture = Collection(eCapture);
  WalkResult line = WalkCapture(capture.get(), 0);
  ASSERT_TRUE(line.mute);
  ComPtr<IAudioEndpointVolume> volume;
  ASSERT_EQ(Item(capture.get(), 0)->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void()), S_OK);
  // Starts as TRUE because FALSE is expected, so an output that is never written fails the check.
  BOOL mute = TRUE;
  EXPECT_EQ(line.mute->GetMute(&mute), S_OK);
  EXPECT_FALSE(mute);
  EXPECT_EQ(line.mute->SetMute(TRUE, nullptr), S_OK);
  EXPECT_EQ(volume->GetMute(&mute), S_OK);
  EXPECT_TRUE(mute);
  EXPECT_EQ(volume->SetMute(FALSE, nullptr), S_OK);
  EXPECT_EQ(line.mute->GetMute(&mute), S_OK);
  EXPECT_FALSE(mute);
  // Controls of an unplugged device fail as an invalidated device's do.
  sim::Lab::Unplug();
  // The interface pointers outlive the device: calls on them must still return, with an error and
  // not a stale value.
  EXPECT_EQ(line.mute->GetMute(&mute), static_cast<HRESULT>(0x88890004));
  EXPECT_EQ(volume->SetMute(TRUE, nullptr), static_cast<HRESULT>(0x88890004));
}

TEST_F(EndpointTest, MalformedEndpointProfilesAreRejectedNamingTheField) {
  const std::string longName(300, 'x');
  const struct {
    // Each entry aims at one field, most of them in an otherwise acceptable endpoint. For a
    // repeated part id the error belongs to the second use, parts[1], and for an inverted range it
    // belongs to levels as a whole, not to min or max.
    std::string json;
    const char* field;
  } cases[] = {
      {R"({"endpoints": [{"flow": "render"}]})", "endpoints[0].name"},
      {R"({"endpoints": [{"name": "", "flow": "render"}]})", "endpoints[0].name"},
      {R"({"endpoints": [{"name": ")" + longName + R"(", "flow": "render"}]})", "endpoints[0].name"},
      {R"({"endpoints": [{"name": "a\u0000b", "flow": "render"}]})", "endpoints[0].name"},
      {R"({"endpoints": [{"name": "a", "flow": 1}]})", "endpoints[0].flow"},
      {R"({"endpoints": [{"name": "a", "flow": "sideways"}]})", "endpoints[0].flow"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "owner": "other"}]})", "endpoints[0].hardware_id"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "hardware_id": ")" + longName + R"("}]})",
       "endpoints[0].hardware_id"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "channels": 9}]})", "endpoints[0].channels"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "levels": {"min": 0, "max": -10}}]})", "endpoints[0].levels"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "levels": {"step": 0}}]})", "endpoints[0].levels.step"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "levels": {"initial": 5}}]})", "endpoints[0].levels.initial"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "format": {"bits": 20}}]})", "endpoints[0].format.bits"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "parts": []}]})", "endpoints[0].parts"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "parts": [{"id": 1, "kind": "part"}]}]})",
       "endpoints[0].parts[0].kind"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "parts": [{"id": 1, "kind": "connector"}, {"id": 1, "kind": "mute"}]}]})",
       "endpoints[0].parts[1].id"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "loop_to": 7}]})", "endpoints[0].loop_to"},
      {R"({"endpoints": [{"name": "a", "flow": "render"}, {"name": "b", "flow": "render", "parts": [{"id": "0x20002", "kind": "connector"}]}]})",
       "endpoints[1].parts[0].id"},
      {R"({"endpoints": [{"name": "a", "flow": "render", "colour": 1}]})", "endpoints[0].colour"},
      {R"({"endpoints": {}})", "endpoints"},
  };
  for (const auto& c : cases) {
    sim::Profile p;
    std::string error;
    EXPECT_FALSE(sim::ParseProfile(c.json, p, error)) << c.json;
    // The colon after the name makes the match exact. An error for endpoints[0].levels.step does
    // not satisfy the row for endpoints[0].levels, and one for a single endpoint does not satisfy
    // the row for the whole list.
    EXPECT_NE(error.find(std::string("field ") + c.field + ":"), std::string::npos) << c.json << " gave: " << error;
  }
  // Every entry is valid alone, so only their number can be the fault, and the error has to name
  // the list and not one of its elements.
  std::string seventeen = R"({"endpoints": [)";
  for (int i = 0; i < 17; ++i) seventeen += std::string(i ? "," : "") + R"({"name": "a", "flow": "render"})";
  sim::Profile p;
  std::string error;
  EXPECT_FALSE(sim::ParseProfile(seventeen + "]}", p, error));
  EXPECT_NE(error.find("field endpoints:"), std::string::npos) << error;
  // This text is not complete JSON, so there is no field to name and only the failure is checked.
  EXPECT_FALSE(sim::ParseProfile(R"({"endpoints": [{"name": "unterminated)", p, error));
}

TEST_F(EndpointTest, ReleasingEverythingLeavesNoObjectAlive) {
  {
    // The inner scope matters: its end destroys the walk's controls and the collection, and the
    // last count is taken only then.
    auto render = Collection(eRender);
    WalkResult r = WalkRender(render.get(), kSpeakers);
    ASSERT_EQ(r.hr, S_OK);
    // Shows that the counter does register objects. Without this, a counter stuck at zero would
    // pass the final check.
    EXPECT_GT(sim::endpoints::LiveObjects(), 0);
  }
  EXPECT_EQ(sim::endpoints::LiveObjects(), 0);
}

}  // namespace

}  // namespace orvi
