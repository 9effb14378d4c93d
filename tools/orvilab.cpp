// The lab tool: drives the simulated device from the command line. The device's
// state lives in the lab directory (%ORVI_LAB_DIR%, else %TEMP%\orvi-lab), so
// what one invocation plugs stays plugged for the next and for other programs.
#include <windows.h>
#include <dbt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <boost/json.hpp>

#include "ks/ks_enum_filters.h"
#include "platform/com_ptr.h"
#include "platform/device_api.h"
#include "sim/device_notify.h"
#include "sim/device_tree.h"
#include "sim/endpoints/core_audio.h"
#include "sim/lab_state.h"

namespace {

constexpr char kUsage[] =
    "usage: orvilab COMMAND [ARGS]\n"
    "  plug [PROFILE.json]     plug the device (the built-in product without a file)\n"
    "  unplug                  unplug it\n"
    "  reset                   unplug and return every setting, fault and count to its start\n"
    "  status                  the device's state as one JSON object\n"
    "  hid-log [N]             the last N HID output reports (default all kept)\n"
    "  record FILE.wav | FILE.dsf | off\n"
    "                          record what the device plays, from the next stream on\n"
    "                          (.dsf: the DSD it receives, native or DoP)\n"
    "  capture silence | tone [HZ] | file FILE.wav | loopback\n"
    "                          choose what the device's line input delivers\n"
    "  capture --spdif silence | tone [HZ]\n"
    "                          the S/PDIF input's signal (default silence; tone 440 Hz); the\n"
    "                          capture pin hears the input the recording multiplexer selects\n"
    "  fault ksuser-missing | ksuser-present | stall | unstall | hold-hid | release-hid\n"
    "  paths                   the device's interface paths\n"
    "  pins                    the pin types of the device's KS filter, as the KS layer sees them\n"
    "  endpoints               the Windows audio endpoints as JSON (name, flow, state, format, levels,\n"
    "                          mute, selected input)\n"
    "  endpoint-format INDEX BITS RATE\n"
    "                          write an endpoint's device format (PCM) as a program would\n"
    "  endpoint-level INDEX DB set an endpoint's level (every channel)\n"
    "  endpoint-mute INDEX on|off\n"
    "  endpoint-select INDEX   select a recording endpoint's input on its multiplexer\n"
    "  usb-event arrival|removal VID PID\n"
    "                          tell the windows registered for USB devices that another USB\n"
    "                          device came or went (ids in hex, e.g. 0x046D 0xC52B)\n";

int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

sim::LabBlock* BlockOrFail() {
  sim::LabBlock* b = sim::Lab::Block();
  if (!b) std::fprintf(stderr, "orvilab: cannot map the lab state in %s\n", sim::Lab::Directory().c_str());
  return b;
}

// Copies `text` into a fixed field, refusing what does not fit.
bool SetPath(char (&field)[260], const std::string& text) {
  if (text.size() >= sizeof field) {
    std::fprintf(stderr, "orvilab: path longer than %zu characters\n", sizeof field - 1);
    return false;
  }
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

template <size_t N>
std::string Bounded(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

int Plug(int argc, char** argv) {
  std::string text = "{}";
  if (argc >= 3) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "orvilab: cannot read %s\n", argv[2]);
      return 1;
    }
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  std::string error;
  if (!sim::Lab::Plug(text, error)) {
    std::fprintf(stderr, "orvilab: %s\n", error.c_str());
    return 1;
  }
  sim::Profile profile;
  LONG generation = 0;
  sim::Lab::Plugged(profile, generation);
  std::printf("plugged %s (vid 0x%04X pid 0x%04X)\n", profile.name.c_str(), profile.vendorId, profile.productId);
  return 0;
}

int Status() {
  sim::LabBlock* b = BlockOrFail();
  if (!b) return 1;
  sim::Profile profile;
  LONG generation = 0;
  bool plugged = sim::Lab::Plugged(profile, generation);
  static const char* const kDsd[] = {"none", "DSD64", "DSD128", "DSD256"};
  static const char* const kSources[] = {"silence", "tone", "file", "loopback"};
  static const char* const kRecordFormats[] = {"none", "wav", "dsf native DSD", "dsf DoP"};
  static const char* const kRecordStates[] = {"idle", "recording", "finished", "stopped"};
  boost::json::object w;
  w["plugged"] = plugged;
  if (plugged) {
    w["profile"] = profile.name;
    w["vendor"] = static_cast<long>(profile.vendorId);
    w["product"] = static_cast<long>(profile.productId);
  }
  w["generation"] = static_cast<long>(b->generation);
  w["stream_active"] = b->streamActive != 0;
  w["stream_rate"] = static_cast<long>(b->streamRate);
  w["stream_bits"] = static_cast<long>(b->streamBits);
  w["stream_channels"] = static_cast<long>(b->streamChannels);
  w["dsd_mode"] = kDsd[static_cast<ULONG>(b->dsdMode) & 3];
  w["dop"] = b->dopActive != 0;
  w["underruns"] = static_cast<long>(b->underruns);
  w["overruns"] = static_cast<long>(b->overruns);
  w["render_packets"] = static_cast<long>(b->renderPackets);
  w["capture_packets"] = static_cast<long>(b->capturePackets);
  w["volume_key"] = static_cast<long>(b->volumeKey);
  w["volume_steps"] = static_cast<long>(b->volumeSteps);
  w["capture_source"] = kSources[static_cast<ULONG>(b->captureSource) & 3];
  w["tone_hz"] = static_cast<long>(b->toneHz);
  w["spdif_source"] = b->spdifSource == static_cast<LONG>(sim::CaptureSource::kTone) ? "tone" : "silence";
  w["spdif_tone_hz"] = static_cast<long>(b->spdifToneHz);
  w["capture_file"] = Bounded(b->captureFile);
  w["recording"] = b->recording != 0;
  w["record_file"] = Bounded(b->recordFile);
  w["record_format"] = kRecordFormats[static_cast<ULONG>(b->recordFormat) & 3];
  w["record_state"] = kRecordStates[static_cast<ULONG>(b->recordState) & 3];
  w["record_note"] = Bounded(b->recordNote);
  w["hid_reports"] = static_cast<long>(b->hidLogCount);
  w["ksuser_missing"] = b->ksuserMissing != 0;
  w["packets_stalled"] = b->packetsStalled != 0;
  w["hid_writes_held"] = b->hidWritesHeld != 0;
  w["notify_windows"] = static_cast<long>(sim::NotifyWindows().size());
  std::printf("%s\n", boost::json::serialize(w).c_str());
  return 0;
}

int HidLog(int argc, char** argv) {
  if (!BlockOrFail()) return 1;
  auto reports = sim::Lab::HidReports();
  size_t keep = reports.size();
  if (argc >= 3) keep = static_cast<size_t>(std::strtoul(argv[2], nullptr, 10));
  size_t first = reports.size() > keep ? reports.size() - keep : 0;
  for (size_t i = first; i < reports.size(); ++i) {
    const sim::HidLogEntry& e = reports[i];
    std::printf("#%lu %lu bytes:", static_cast<unsigned long>(e.sequence), static_cast<unsigned long>(e.length));
    // The meaningful bytes are at the front; trailing zeros are left out.
    uint32_t shown = e.length < sim::kHidReportMax ? e.length : sim::kHidReportMax;
    while (shown > 5 && e.bytes[shown - 1] == 0) --shown;
    for (uint32_t k = 0; k < shown; ++k) std::printf(" %02X", e.bytes[k]);
    std::printf("\n");
  }
  return 0;
}

int Record(int argc, char** argv) {
  sim::LabBlock* b = BlockOrFail();
  if (!b || argc < 3) return b ? Usage() : 1;
  if (std::strcmp(argv[2], "off") == 0) {
    InterlockedExchange(&b->recording, 0);
    std::printf("recording off\n");
    return 0;
  }
  if (!SetPath(b->recordFile, argv[2])) return 1;
  InterlockedExchange(&b->recording, 1);
  std::printf("recording to %s from the next stream on\n", argv[2]);
  return 0;
}

// The S/PDIF input carries silence (no signal) or a tone of its own.
int CaptureSpdif(sim::LabBlock* b, int argc, char** argv) {
  if (argc < 4) return Usage();
  const std::string source = argv[3];
  if (source == "silence" && argc == 4) {
    InterlockedExchange(&b->spdifSource, static_cast<LONG>(sim::CaptureSource::kSilence));
  } else if (source == "tone" && argc <= 5) {
    long hz = argc == 5 ? std::strtol(argv[4], nullptr, 10) : sim::kSpdifToneHz;
    if (hz <= 0 || hz > 20000) {
      std::fprintf(stderr, "orvilab: tone frequency must be 1 to 20000 Hz\n");
      return 1;
    }
    InterlockedExchange(&b->spdifToneHz, hz);
    InterlockedExchange(&b->spdifSource, static_cast<LONG>(sim::CaptureSource::kTone));
  } else {
    return Usage();
  }
  std::printf("S/PDIF input: %s\n", source.c_str());
  return 0;
}

int Capture(int argc, char** argv) {
  sim::LabBlock* b = BlockOrFail();
  if (!b || argc < 3) return b ? Usage() : 1;
  if (std::string(argv[2]) == "--spdif") return CaptureSpdif(b, argc, argv);
  std::string source = argv[2];
  if (source == "silence") {
    InterlockedExchange(&b->captureSource, static_cast<LONG>(sim::CaptureSource::kSilence));
  } else if (source == "tone") {
    long hz = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 1000;
    if (hz <= 0 || hz > 20000) {
      std::fprintf(stderr, "orvilab: tone frequency must be 1 to 20000 Hz\n");
      return 1;
    }
    InterlockedExchange(&b->toneHz, hz);
    InterlockedExchange(&b->captureSource, static_cast<LONG>(sim::CaptureSource::kTone));
  } else if (source == "file" && argc >= 4) {
    if (!SetPath(b->captureFile, argv[3])) return 1;
    InterlockedExchange(&b->captureSource, static_cast<LONG>(sim::CaptureSource::kFile));
  } else if (source == "loopback") {
    InterlockedExchange(&b->captureSource, static_cast<LONG>(sim::CaptureSource::kLoopback));
  } else {
    return Usage();
  }
  std::printf("capture source: %s\n", source.c_str());
  return 0;
}

int Fault(int argc, char** argv) {
  sim::LabBlock* b = BlockOrFail();
  if (!b || argc < 3) return b ? Usage() : 1;
  std::string what = argv[2];
  if (what == "ksuser-missing" || what == "ksuser-present") {
    InterlockedExchange(&b->ksuserMissing, what == "ksuser-missing");
  } else if (what == "stall" || what == "unstall") {
    InterlockedExchange(&b->packetsStalled, what == "stall");
  } else if (what == "hold-hid" || what == "release-hid") {
    InterlockedExchange(&b->hidWritesHeld, what == "hold-hid");
  } else {
    return Usage();
  }
  std::printf("fault: %s\n", what.c_str());
  return 0;
}

int Paths() {
  sim::Profile profile;
  LONG generation = 0;
  if (!sim::Lab::Plugged(profile, generation)) {
    std::fprintf(stderr, "orvilab: no device is plugged\n");
    return 1;
  }
  sim::DeviceTree tree = sim::BuildDeviceTree(profile);
  for (const sim::DeviceInterface& di : tree.interfaces)
    std::printf("%s %s\n", sim::GuidText(di.category).c_str(), di.path.c_str());
  return 0;
}

// A USB id in hex, "0x046D" or "046D": one to four digits.
bool ParseUsbId(const char* text, uint16_t& id) {
  if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text += 2;
  size_t n = std::strlen(text);
  if (n == 0 || n > 4 || std::strspn(text, "0123456789abcdefABCDEF") != n) return false;
  id = static_cast<uint16_t>(std::strtoul(text, nullptr, 16));
  return true;
}

// Another USB device comes or goes: the device's own filter in the windows
// that hear of it must pass it by.
int UsbEvent(int argc, char** argv) {
  uint16_t vendor = 0, product = 0;
  if (argc != 5 || !ParseUsbId(argv[3], vendor) || !ParseUsbId(argv[4], product)) return Usage();
  std::string kind = argv[2];
  if (kind != "arrival" && kind != "removal") return Usage();
  if (!BlockOrFail()) return 1;
  std::string path = sim::UsbDevicePath(vendor, product, sim::kOtherDevicePort);
  int windows = sim::SendUsbDeviceChange(kind == "arrival" ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, path);
  std::printf("usb %s %s: sent to %d windows\n", kind.c_str(), path.c_str(), windows);
  return 0;
}

const char* Communication(ULONG c) {
  static const char* const kNames[] = {"none", "sink", "source", "both"};
  return c < 4 ? kNames[c] : "unknown";
}

const char* DataFlow(ULONG f) { return f == KSPIN_DATAFLOW_IN ? "in" : f == KSPIN_DATAFLOW_OUT ? "out" : "unknown"; }

const char* PinClass(const CKsPin* pin) {
  static const char* const kNames[] = {"pin", "render pin", "capture pin"};
  return pin->m_ePinType < 3 ? kNames[pin->m_ePinType] : "pin";
}

// The device's filters found the way driver and panel find them.
int Pins() {
  const GUID categories[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  CKsEnumFilters enumerator;
  HRESULT hr = enumerator.EnumFilters(categories, 2);
  if (FAILED(hr)) {
    std::fprintf(stderr, "orvilab: no KS audio filter found (0x%08lX)\n", static_cast<unsigned long>(hr));
    return 1;
  }
  for (CKsFilter* filter : enumerator.m_listFilters) {
    std::printf("filter %s\n", filter->m_szSymbolicLink);
    for (CKsPin* pin : filter->m_listPins) {
      std::printf("  pin %lu: %-11s communication %-6s data flow %-3s", static_cast<unsigned long>(pin->GetId()),
                  PinClass(pin), Communication(pin->GetCommunication()), DataFlow(pin->GetDataFlow()));
      if (pin->m_ePinType != 0) {
        for (const KSDATARANGE_AUDIO* r : static_cast<CKsAudPin*>(pin)->m_listDataRange) {
          std::printf("  %lu ch, %lu-%lu bits, %lu-%lu Hz", static_cast<unsigned long>(r->MaximumChannels),
                      static_cast<unsigned long>(r->MinimumBitsPerSample),
                      static_cast<unsigned long>(r->MaximumBitsPerSample),
                      static_cast<unsigned long>(r->MinimumSampleFrequency),
                      static_cast<unsigned long>(r->MaximumSampleFrequency));
        }
      }
      std::printf("\n");
    }
  }
  return 0;
}

// --- Windows audio endpoints, through Core Audio as any program reaches them ---

using orvi::ComPtr;

std::string Narrow(const wchar_t* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  return s;
}

struct Com {
  Com() { CoInitializeEx(nullptr, COINIT_MULTITHREADED); }
  ~Com() { CoUninitialize(); }
  Com(const Com&) = delete;
  Com& operator=(const Com&) = delete;
};

// Every endpoint of the system in enumeration order (all flows, all states):
// the order INDEX refers to.
bool Endpoints(ComPtr<IMMDeviceCollection>& all) {
  ComPtr<IMMDeviceEnumerator> enumerator;
  HRESULT hr = dev::CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     enumerator.put_void());
  if (SUCCEEDED(hr)) hr = enumerator->EnumAudioEndpoints(eAll, DEVICE_STATEMASK_ALL, all.put());
  if (FAILED(hr)) std::fprintf(stderr, "orvilab: cannot enumerate the endpoints (0x%08lX)\n", static_cast<unsigned long>(hr));
  return SUCCEEDED(hr);
}

bool Endpoint(const char* indexText, ComPtr<IMMDevice>& device) {
  ComPtr<IMMDeviceCollection> all;
  if (!Endpoints(all)) return false;
  char* end = nullptr;
  unsigned long index = std::strtoul(indexText, &end, 10);
  if (*indexText == '\0' || *end != '\0' || FAILED(all->Item(static_cast<UINT>(index), device.put()))) {
    std::fprintf(stderr, "orvilab: no endpoint %s (see orvilab endpoints)\n", indexText);
    return false;
  }
  return true;
}

int Failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "orvilab: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// The multiplexer on a recording endpoint's path and the part of the path
// that feeds it; a bounded walk, so a looping topology cannot hold it.
bool FindSelector(IMMDevice* device, ComPtr<IAudioInputSelector>& selector, UINT& feed) {
  ComPtr<IDeviceTopology> topology;
  ComPtr<IConnector> connector, other;
  ComPtr<IPart> part;
  if (FAILED(device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.put_void())) ||
      FAILED(topology->GetConnector(0, connector.put())) || FAILED(connector->GetConnectedTo(other.put())) ||
      FAILED(other->QueryInterface(IID_IPart, part.put_void())))
    return false;
  UINT previous = 0;
  for (int step = 0; step < 64; ++step) {
    if (SUCCEEDED(part->Activate(CLSCTX_ALL, IID_IAudioInputSelector, selector.put_void()))) {
      feed = previous;
      return true;
    }
    part->GetLocalId(&previous);
    ComPtr<IPartsList> list;
    ComPtr<IPart> next;
    if (FAILED(part->EnumPartsOutgoing(list.put())) || FAILED(list->GetPart(0, next.put()))) return false;
    part = std::move(next);
  }
  return false;
}

int ListEndpoints() {
  Com com;
  ComPtr<IMMDeviceCollection> all;
  if (!Endpoints(all)) return 1;
  UINT count = 0;
  all->GetCount(&count);
  boost::json::array list;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    if (FAILED(all->Item(i, device.put()))) continue;
    boost::json::object o;
    o["index"] = i;
    ComPtr<IMMEndpoint> endpoint;
    EDataFlow flow = eRender;
    if (SUCCEEDED(device->QueryInterface(IID_IMMEndpoint, endpoint.put_void()))) endpoint->GetDataFlow(&flow);
    DWORD state = 0;
    device->GetState(&state);
    ComPtr<IPropertyStore> store;
    if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, store.put()))) {
      PROPVARIANT v;
      if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR) o["name"] = Narrow(v.pwszVal);
      PropVariantClear(&v);
      if (SUCCEEDED(store->GetValue(sim::endpoints::kKeyHardwareId, &v)) && v.vt == VT_LPWSTR)
        o["hardware_id"] = Narrow(v.pwszVal);
      PropVariantClear(&v);
      if (SUCCEEDED(store->GetValue(PKEY_AudioEngine_DeviceFormat, &v)) && v.vt == VT_BLOB &&
          v.blob.cbSize >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEXTENSIBLE f = {};
        std::memcpy(&f, v.blob.pBlobData, v.blob.cbSize < sizeof f ? v.blob.cbSize : sizeof f);
        o["format"] = {{"channels", f.Format.nChannels}, {"rate", f.Format.nSamplesPerSec},
                       {"bits", f.Format.wBitsPerSample}};
      }
      PropVariantClear(&v);
    }
    o["flow"] = flow == eRender ? "render" : "capture";
    o["state"] = state == DEVICE_STATE_ACTIVE ? "active" : state == DEVICE_STATE_UNPLUGGED ? "unplugged" : "other";
    ComPtr<IAudioEndpointVolume> volume;
    if (SUCCEEDED(device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void()))) {
      UINT channels = 0;
      volume->GetChannelCount(&channels);
      boost::json::array levels;
      for (UINT c = 0; c < channels; ++c) {
        float db = 0;
        if (SUCCEEDED(volume->GetChannelVolumeLevel(c, &db))) levels.push_back(db);
      }
      o["levels"] = levels;
      BOOL mute = FALSE;
      if (SUCCEEDED(volume->GetMute(&mute))) o["mute"] = mute != FALSE;
    }
    ComPtr<IAudioInputSelector> selector;
    UINT feed = 0, selected = 0;
    if (flow == eCapture && state == DEVICE_STATE_ACTIVE && FindSelector(device.get(), selector, feed) &&
        SUCCEEDED(selector->GetSelection(&selected)))
      o["selected"] = selected == feed;
    list.push_back(std::move(o));
  }
  std::printf("%s\n", boost::json::serialize(list).c_str());
  return 0;
}

int SetEndpointFormat(int argc, char** argv) {
  if (argc < 5) return Usage();
  unsigned long bits = std::strtoul(argv[3], nullptr, 10), rate = std::strtoul(argv[4], nullptr, 10);
  if ((bits != 16 && bits != 24 && bits != 32) || rate < 8000 || rate > 768000) {
    std::fprintf(stderr, "orvilab: bits must be 16, 24 or 32 and the rate 8000 to 768000 Hz\n");
    return 1;
  }
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(argv[2], device)) return 1;
  ComPtr<IPropertyStore> store;
  HRESULT hr = device->OpenPropertyStore(STGM_READWRITE, store.put());
  if (FAILED(hr)) return Failed("OpenPropertyStore", hr);
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = static_cast<WORD>(bits);
  f.Format.nBlockAlign = static_cast<WORD>(bits / 8 * 2);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
  f.Format.cbSize = sizeof f - sizeof f.Format;
  f.Samples.wValidBitsPerSample = static_cast<WORD>(bits);
  f.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_BLOB;
  v.blob.cbSize = sizeof f;
  v.blob.pBlobData = reinterpret_cast<BYTE*>(&f);
  hr = store->SetValue(PKEY_AudioEngine_DeviceFormat, v);  // the value points at `f`: not cleared
  if (FAILED(hr)) return Failed("SetValue", hr);
  std::printf("endpoint %s: %lu bits, %lu Hz\n", argv[2], bits, rate);
  return 0;
}

int SetEndpointLevel(int argc, char** argv) {
  if (argc < 4) return Usage();
  char* end = nullptr;
  float db = std::strtof(argv[3], &end);
  if (*end != '\0') return Usage();
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(argv[2], device)) return 1;
  ComPtr<IAudioEndpointVolume> volume;
  HRESULT hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void());
  if (SUCCEEDED(hr)) hr = volume->SetMasterVolumeLevel(db, nullptr);
  if (FAILED(hr)) return Failed("SetMasterVolumeLevel", hr);
  std::printf("endpoint %s: %.2f dB\n", argv[2], db);
  return 0;
}

int SetEndpointMute(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[3], "on") != 0 && std::strcmp(argv[3], "off") != 0)) return Usage();
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(argv[2], device)) return 1;
  ComPtr<IAudioEndpointVolume> volume;
  HRESULT hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void());
  if (SUCCEEDED(hr)) hr = volume->SetMute(std::strcmp(argv[3], "on") == 0, nullptr);
  if (FAILED(hr)) return Failed("SetMute", hr);
  std::printf("endpoint %s: mute %s\n", argv[2], argv[3]);
  return 0;
}

int SelectEndpointInput(int argc, char** argv) {
  if (argc < 3) return Usage();
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(argv[2], device)) return 1;
  ComPtr<IAudioInputSelector> selector;
  UINT feed = 0;
  if (!FindSelector(device.get(), selector, feed)) {
    std::fprintf(stderr, "orvilab: endpoint %s has no input multiplexer on its path\n", argv[2]);
    return 1;
  }
  HRESULT hr = selector->SetSelection(feed, nullptr);
  if (FAILED(hr)) return Failed("SetSelection", hr);
  std::printf("endpoint %s: selected (part 0x%X)\n", argv[2], feed);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string command = argv[1];
  if (command == "plug") return Plug(argc, argv);
  if (command == "unplug") {
    sim::Lab::Unplug();
    std::printf("unplugged\n");
    return 0;
  }
  if (command == "reset") {
    sim::Lab::Reset();
    std::printf("lab reset\n");
    return 0;
  }
  if (command == "status") return Status();
  if (command == "hid-log") return HidLog(argc, argv);
  if (command == "record") return Record(argc, argv);
  if (command == "capture") return Capture(argc, argv);
  if (command == "fault") return Fault(argc, argv);
  if (command == "paths") return Paths();
  if (command == "pins") return Pins();
  if (command == "endpoints") return ListEndpoints();
  if (command == "endpoint-format") return SetEndpointFormat(argc, argv);
  if (command == "endpoint-level") return SetEndpointLevel(argc, argv);
  if (command == "endpoint-mute") return SetEndpointMute(argc, argv);
  if (command == "endpoint-select") return SelectEndpointInput(argc, argv);
  if (command == "usb-event") return UsbEvent(argc, argv);
  return Usage();
}
