/*
 * Reads the simulated audio endpoints through the Core Audio interfaces and gathers what the tests
 * compare. Both walks begin at the endpoint's first connector, check its data flow, cross to the
 * connected part and then go on part by part, against the stream for render and along it for
 * capture. On the way they keep the control interfaces they pass, and the first failing call ends
 * the walk with its code in the result. What was collected before a failure stays in the result,
 * so callers have to look at hr as well as the pointers.
 */
#include "tests/sim/endpoint_client.h"

#include <cwchar>
#include <cwctype>
#include <fstream>
#include <sstream>

namespace orvi::test {

void EndpointTest::PlugFile(const char* file) {
  // Takes the profile from the source tree, so the tests depend on that tree being there at run
  // time. The file is read in binary mode to hand its bytes on unchanged.
  const std::string path = std::string(ORVI_SOURCE_DIR) + "\\sim\\profiles\\" + file;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream text;
  text << in.rdbuf();
  Plug(text.str());
}

std::wstring EndpointTest::Text(IMMDevice* device, const PROPERTYKEY& key) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) return {};
  PROPVARIANT v;
  std::wstring text;
  // The string is copied before PropVariantClear frees it. Any other type leaves the text empty,
  // the same result as a missing property.
  if (SUCCEEDED(store->GetValue(key, &v)) && v.vt == VT_LPWSTR) text = v.pwszVal;
  PropVariantClear(&v);
  return text;
}

namespace {

// Part 0 of the part's incoming or outgoing list.
HRESULT Next(IPart* part, bool incoming, ComPtr<IPart>& next) {
  ComPtr<IPartsList> list;
  HRESULT hr = incoming ? part->EnumPartsIncoming(list.put()) : part->EnumPartsOutgoing(list.put());
  if (FAILED(hr)) return hr;
  return list->GetPart(0, next.put());
}

HRESULT IsConnector(IPart* part, bool& connector) {
  PartType type;
  HRESULT hr = part->GetPartType(&type);
  // False when the type can't be read, so a caller must look at the result code before it trusts
  // the flag.
  connector = SUCCEEDED(hr) && type == Connector;
  return hr;
}

// Connector 0 of the endpoint's topology, with the data flow it must have,
// and the part it is connected to.
HRESULT Start(IMMDeviceCollection* collection, UINT index, DataFlow expected, ComPtr<IPart>& part) {
  ComPtr<IMMDevice> device;
  ComPtr<IDeviceTopology> topology;
  ComPtr<IConnector> connector, connectedTo;
  HRESULT hr = collection->Item(index, device.put());
  if (SUCCEEDED(hr)) hr = device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.put_void());
  if (SUCCEEDED(hr)) hr = topology->GetConnector(0, connector.put());
  DataFlow flow = In;
  if (SUCCEEDED(hr)) hr = connector->GetDataFlow(&flow);
  if (FAILED(hr)) return hr;
  // An endpoint of the other direction is refused here, before its connection is followed;
  // otherwise the walk would run the wrong way through the topology.
  if (flow != expected) return kWrongEndpointType;
  hr = connector->GetConnectedTo(connectedTo.put());
  if (SUCCEEDED(hr)) hr = connectedTo->QueryInterface(IID_IPart, part.put_void());
  return hr;
}

}  // namespace

WalkResult WalkRender(IMMDeviceCollection* collection, UINT index) {
  WalkResult r;
  ComPtr<IPart> part;
  r.hr = Start(collection, index, In, part);
  if (FAILED(r.hr)) return r;
  // Step 1 is only passed through, step 2 should be the volume, step 3 the mute and step 4 the
  // last part looked at. A connector met earlier ends the walk as a success with the remaining
  // controls empty.
  for (int step = 1; step <= 4; ++step) {
    ComPtr<IPart> next;
    bool connector = false;
    if (FAILED(r.hr = Next(part.get(), true, next)) || FAILED(r.hr = IsConnector(next.get(), connector))) return r;
    part = std::move(next);
    if (connector) break;
    // The result of Activate is not checked: a part without the control doesn't stop the walk, and
    // its pointer tells the caller.
    if (step == 2) part->Activate(CLSCTX_ALL, IID_IAudioVolumeLevel, r.level.put_void());
    if (step == 3) part->Activate(CLSCTX_ALL, IID_IAudioMute, r.mute.put_void());
  }
  r.hr = S_OK;
  return r;
}

WalkResult WalkCapture(IMMDeviceCollection* collection, UINT index) {
  WalkResult r;
  ComPtr<IPart> part;
  bool connector = false;
  r.hr = Start(collection, index, Out, part);
  if (FAILED(r.hr) || FAILED(r.hr = part->GetSubType(&r.connector))) return r;
  // Decides which path is expected: a line input has a volume after the mute, other connectors go
  // from the mute straight to the multiplexer.
  const bool line = IsEqualGUID(r.connector, kLineConnector);
  // Moves to the next outgoing part and notes whether it is a connector. On failure the current
  // part stays as it was and r.hr holds the reason.
  auto step = [&](ComPtr<IPart>& from) {
    ComPtr<IPart> next;
    if (FAILED(r.hr = Next(from.get(), false, next)) || FAILED(r.hr = IsConnector(next.get(), connector))) return false;
    from = std::move(next);
    return true;
  };
  // The walk ends, complete, at the endpoint's connector.
  auto ended = [&] {
    if (connector) r.hr = S_OK;
    return connector;
  };
  // Step 3: the part after the jack.
  if (!step(part) || ended()) return r;
  // Step 4: the mute.
  if (!step(part) || ended()) return r;
  part->Activate(CLSCTX_ALL, IID_IAudioMute, r.mute.put_void());
  ComPtr<IPart> mute;
  part->QueryInterface(IID_IPart, mute.put_void());
  // Moves on before the mute's id is read, so partId stays 0 when nothing follows the mute. That
  // is why the mute was kept in its own pointer.
  if (!step(part)) return r;
  if (!line && FAILED(r.hr = mute->GetLocalId(&r.partId))) return r;
  // Step 5, the line input's volume.
  if (line) {
    if (ended()) return r;
    part->Activate(CLSCTX_ALL, IID_IAudioVolumeLevel, r.level.put_void());
    ComPtr<IPart> volume;
    part->QueryInterface(IID_IPart, volume.put_void());
    if (!step(part)) return r;
    // For a line input partId names the volume; for the others it names the mute.
    if (FAILED(r.hr = volume->GetLocalId(&r.partId))) return r;
  }
  // Step 6: the multiplexer.
  if (ended()) return r;
  GUID sub = GUID_NULL;
  if (FAILED(r.hr = part->GetSubType(&sub))) return r;
  if (IsEqualGUID(sub, kMux)) part->Activate(CLSCTX_ALL, IID_IAudioInputSelector, r.selector.put_void());
  ComPtr<IPart> after;
  // The part after this one is not used, but it has to exist: a path that ends here makes the walk
  // fail even if the selector was found.
  if (FAILED(r.hr = Next(part.get(), false, after))) return r;
  r.hr = S_OK;
  return r;
}

std::vector<UINT> MatchingIndices(IMMDeviceCollection* collection, WORD vid, WORD pid, BYTE mi) {
  wchar_t match[260];
  // For 0x3F57, 0x7171 and 1 this gives "VID_3F57&PID_7171&MI_01".
  swprintf(match, 260, L"VID_%04X&PID_%04X&MI_%02X", vid, pid, mi);
  std::vector<UINT> indices;
  UINT count = 0;
  collection->GetCount(&count);
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(collection->Item(i, device.put()))) continue;
    wchar_t text[260] = {};
    std::wstring id = EndpointTest::Text(device.get(), sim::endpoints::kKeyHardwareId);
    // Copies at most 259 characters into a zeroed buffer of 260, so the text is terminated even
    // when the id is longer.
    wcsncpy(text, id.c_str(), 259);
    // The pattern's letters are upper case, so raising the text is enough to ignore case.
    for (wchar_t& c : text) c = static_cast<wchar_t>(towupper(c));
    if (wcsstr(text, match)) indices.push_back(i);
  }
  return indices;
}

}  // namespace orvi::test
