// The lab tool: drives the simulated device from the command line. The device's
// state lives in the lab directory (%ORVI_LAB_DIR%, else %TEMP%\orvi-lab), so
// what one invocation plugs stays plugged for the next and for other programs.
#include <windows.h>
#include <dbt.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/json.hpp>

#include "ks/ks_enum_filters.h"
#include "platform/com_ptr.h"
#include "platform/device_api.h"
#include "sim/device_notify.h"
#include "sim/device_tree.h"
#include "sim/endpoints/core_audio.h"
#include "sim/lab_state.h"
#include "tools/command_line.h"

namespace {

// A command line the parser took but the command cannot use.
constexpr int kExitUsage = 2;

// By sim::CaptureSource.
const char* const kCaptureSources[] = {"silence", "tone", "file", "loopback"};

// Returns the mapped lab state, or null once the reason has gone to stderr, so a caller just
// returns 1 and prints nothing more.
orvi::sim::LabBlock* BlockOrFail() {
  orvi::sim::LabBlock* b = orvi::sim::Lab::Block();
  if (!b) std::fprintf(stderr, "orvilab: cannot map the lab state in %s\n", orvi::sim::Lab::Directory().c_str());
  return b;
}

// Copies `text` into a fixed field, refusing what does not fit.
bool SetPath(char (&field)[260], const std::string& text) {
  // The field must also hold the closing zero, so 259 characters fit and 260 are refused. The
  // check comes before the copy, so a refused path leaves the old one in place.
  if (text.size() >= sizeof field) {
    std::fprintf(stderr, "orvilab: path longer than %zu characters\n", sizeof field - 1);
    return false;
  }
  // The extra byte is the terminator. Bytes of a longer earlier path may remain behind it, which
  // is why readers stop at the first zero.
  std::memcpy(field, text.c_str(), text.size() + 1);
  return true;
}

// Reads a fixed text field of the shared state up to its first zero. Without a zero the result is
// the whole N characters, and the read does not run on into the next field.
template <size_t N>
std::string Bounded(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

// Without a file the profile text is an empty JSON object, which leaves every value to the
// defaults of the built-in product. An unreadable file or a refused profile prints its reason and
// gives exit code 1.
int Plug(const std::string& profilePath) {
  std::string text = "{}";
  if (!profilePath.empty()) {
    std::ifstream in(profilePath, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "orvilab: cannot read %s\n", profilePath.c_str());
      return 1;
    }
    std::stringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  std::string error;
  if (!orvi::sim::Lab::Plug(text, error)) {
    std::fprintf(stderr, "orvilab: %s\n", error.c_str());
    return 1;
  }
  // The profile is read back from the lab rather than taken from the text, so the line printed
  // shows the name and ids the lab holds, defaults included.
  orvi::sim::Profile profile;
  LONG generation = 0;
  orvi::sim::Lab::Plugged(profile, generation);
  std::printf("plugged %s (vid 0x%04X pid 0x%04X)\n", profile.name.c_str(), profile.vendorId, profile.productId);
  return 0;
}

// Prints the shared state as a single JSON object. The fields are read one after another while
// other programs may be changing them, so two related values need not stem from the same instant.
int Status() {
  orvi::sim::LabBlock* b = BlockOrFail();
  if (!b) return 1;
  orvi::sim::Profile profile;
  LONG generation = 0;
  bool plugged = orvi::sim::Lab::Plugged(profile, generation);
  static const char* const kDsd[] = {"none", "DSD64", "DSD128", "DSD256"};
  static const char* const kRecordFormats[] = {"none", "wav", "dsf native DSD", "dsf DoP"};
  static const char* const kRecordStates[] = {"idle", "recording", "finished", "stopped"};
  boost::json::object w;
  w["plugged"] = plugged;
  // The profile keys exist only while a device is plugged; a reader of the JSON has to look at
  // "plugged" first. The keys that follow this block are written in both cases.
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
  // The mask keeps the index inside the four names whatever number the shared state holds: 2 gives
  // DSD128, and a stray 5 becomes 1 and gives DSD64. The other name tables below are indexed the
  // same way, so they need four entries too.
  w["dsd_mode"] = kDsd[static_cast<ULONG>(b->dsdMode) & 3];
  w["dop"] = b->dopActive != 0;
  w["underruns"] = static_cast<long>(b->underruns);
  w["overruns"] = static_cast<long>(b->overruns);
  w["render_packets"] = static_cast<long>(b->renderPackets);
  w["capture_packets"] = static_cast<long>(b->capturePackets);
  w["volume_key"] = static_cast<long>(b->volumeKey);
  w["volume_steps"] = static_cast<long>(b->volumeSteps);
  w["capture_source"] = kCaptureSources[static_cast<ULONG>(b->captureSource) & 3];
  w["tone_hz"] = static_cast<long>(b->toneHz);
  // This input knows two sources, as Capture enforces, so a value other than the tone reads as
  // silence.
  w["spdif_source"] = b->spdifSource == static_cast<LONG>(orvi::sim::CaptureSource::kTone) ? "tone" : "silence";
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
  // Counted at the time of the call from the windows registered for device changes; this value
  // does not come from the lab block.
  w["notify_windows"] = static_cast<long>(orvi::sim::NotifyWindows().size());
  std::printf("%s\n", boost::json::serialize(w).c_str());
  return 0;
}

// The last `keep` reports; all kept without it.
int HidLog(std::optional<uint32_t> keep) {
  // The block itself is not used here. The call makes an unmappable lab directory end in an error
  // rather than in an empty log.
  if (!BlockOrFail()) return 1;
  auto reports = orvi::sim::Lab::HidReports();
  // No N and N = 0 differ: without a value the whole log is shown, with 0 nothing is printed and
  // the command still succeeds.
  const size_t shownCount = keep ? *keep : reports.size();
  // Index of the first report to print. With 10 reports and N = 3 it is 7, so 7, 8 and 9 are
  // shown; with N = 20 it is 0. The comparison keeps the unsigned subtraction from wrapping.
  size_t first = reports.size() > shownCount ? reports.size() - shownCount : 0;
  for (size_t i = first; i < reports.size(); ++i) {
    const orvi::sim::HidLogEntry& e = reports[i];
    // The length printed is the report's own, not the number of bytes shown, so a reader can tell
    // how much was left out at the end.
    std::printf("#%lu %lu bytes:", static_cast<unsigned long>(e.sequence), static_cast<unsigned long>(e.length));
    // The meaningful bytes are at the front; trailing zeros are left out.
    uint32_t shown = e.length < orvi::sim::kHidReportMax ? e.length : orvi::sim::kHidReportMax;
    while (shown > 5 && e.bytes[shown - 1] == 0) --shown;
    // Trimming stops at five bytes: of 12 bytes whose last nonzero one has index 7, eight are
    // printed; 12 zeros print as five; a report of three bytes prints whole.
    for (uint32_t k = 0; k < shown; ++k) std::printf(" %02X", e.bytes[k]);
    std::printf("\n");
  }
  return 0;
}

// Switches recording on with a target path, or off. The word "off" is taken as the switch, so a
// file of exactly that name needs a path in front, such as .\off. The path is stored as given and
// not made absolute.
int Record(const std::string& target) {
  orvi::sim::LabBlock* b = BlockOrFail();
  if (!b) return 1;
  if (target == "off") {
    // Only the flag is cleared. The path stays in the block, so status still shows the last
    // target.
    InterlockedExchange(&b->recording, 0);
    std::printf("recording off\n");
    return 0;
  }
  // The path goes in before the flag is raised, so whoever sees recording switched on finds the
  // new target. A path that is too long returns here with the flag as it was.
  if (!SetPath(b->recordFile, target)) return 1;
  InterlockedExchange(&b->recording, 1);
  std::printf("recording to %s from the next stream on\n", target.c_str());
  return 0;
}

// What a capture command chose: the source, and its tone or file.
struct CaptureChoice {
  bool spdif = false;  // the S/PDIF input rather than the line input
  orvi::sim::CaptureSource source = orvi::sim::CaptureSource::kSilence;
  // Unset means that no frequency was given; Capture then picks the default of the input
  // concerned.
  std::optional<long> toneHz;
  // Read only when the source is kFile.
  std::string file;
};

// The line input's source, or the S/PDIF input's: silence (no signal) or a
// tone of its own.
int Capture(const CaptureChoice& c) {
  // The parser accepts --spdif with each of the four sources, so the combination is refused here.
  // This comes before the block is mapped, and nothing has changed when the usage code is
  // returned.
  if (c.spdif && c.source != orvi::sim::CaptureSource::kSilence && c.source != orvi::sim::CaptureSource::kTone) {
    std::fprintf(stderr, "orvilab: the S/PDIF input takes silence or a tone\n");
    return kExitUsage;
  }
  orvi::sim::LabBlock* b = BlockOrFail();
  if (!b) return 1;
  // The tone's frequency, or the file's path, is stored before the source is switched below. In
  // the other order the device could start on the new source with the previous frequency or file.
  if (c.source == orvi::sim::CaptureSource::kTone)
    InterlockedExchange(c.spdif ? &b->spdifToneHz : &b->toneHz, c.toneHz.value_or(c.spdif ? orvi::sim::kSpdifToneHz : 1000));
  // A path that does not fit ends the command before the switch, so the earlier source stays
  // selected.
  if (c.source == orvi::sim::CaptureSource::kFile && !SetPath(b->captureFile, c.file)) return 1;
  InterlockedExchange(c.spdif ? &b->spdifSource : &b->captureSource, static_cast<LONG>(c.source));
  // Both formats take exactly one string; a change to either has to keep that, since the argument
  // is shared.
  std::printf(c.spdif ? "S/PDIF input: %s\n" : "capture source: %s\n", kCaptureSources[static_cast<int>(c.source) & 3]);
  return 0;
}

// The names form pairs, one that sets a fault and one that lifts it. The parser admits just these,
// and Fault relies on that: a name added here also needs its own branch there, or it lands in the
// last one.
const std::vector<std::string> kFaults = {"ksuser-missing", "ksuser-present", "stall", "unstall", "hold-hid", "release-hid"};

// Each pair shares one flag in the lab state; the comparison with the pair's first name yields the
// 1 or 0 to store. Setting a fault twice is harmless, as the flag is not a counter.
int Fault(const std::string& what) {
  orvi::sim::LabBlock* b = BlockOrFail();
  if (!b) return 1;
  if (what == "ksuser-missing" || what == "ksuser-present") {
    InterlockedExchange(&b->ksuserMissing, what == "ksuser-missing");
  } else if (what == "stall" || what == "unstall") {
    InterlockedExchange(&b->packetsStalled, what == "stall");
  } else {
    // Reached by hold-hid and release-hid. Any text other than hold-hid clears the flag, which is
    // why the name has to be checked before this point.
    InterlockedExchange(&b->hidWritesHeld, what == "hold-hid");
  }
  std::printf("fault: %s\n", what.c_str());
  return 0;
}

int Paths() {
  orvi::sim::Profile profile;
  LONG generation = 0;
  if (!orvi::sim::Lab::Plugged(profile, generation)) {
    std::fprintf(stderr, "orvilab: no device is plugged\n");
    return 1;
  }
  // The tree is built anew from the plugged profile, so the paths follow the profile's values and
  // nothing is opened to list them.
  orvi::sim::DeviceTree tree = orvi::sim::BuildDeviceTree(profile);
  for (const orvi::sim::DeviceInterface& di : tree.interfaces)
    std::printf("%s %s\n", orvi::sim::GuidText(di.category).c_str(), di.path.c_str());
  return 0;
}

// A USB id in hex, "0x046D" or "046D": one to four digits; handed on in
// decimal, which the option reads.
const CLI::Validator kUsbId(
    [](std::string& text) -> std::string {
      // Number of prefix characters to skip. On a text shorter than two characters the comparison
      // just fails, so "7" counts as having no prefix.
      const size_t digits = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0 ? 2 : 0;
      const size_t n = text.size() - digits;
      // A lone "0x" leaves n = 0 and is refused. Four digits at most keep the value within 0xFFFF,
      // which fits the 16-bit fields, and the digit check means that stoul below has no reason to
      // throw.
      if (n == 0 || n > 4 || text.find_first_not_of("0123456789abcdefABCDEF", digits) != std::string::npos)
        return text + " is not a USB id (one to four hex digits)";
      // Rewrites the argument in place: "0x046D" becomes "1133", and "0100" becomes "256" rather
      // than being read as a decimal hundred.
      text = std::to_string(std::stoul(text.substr(digits), nullptr, 16));
      // To CLI11 an empty string means that the value was accepted; other text is the error
      // message.
      return {};
    },
    "HEX");

// Another USB device comes or goes: the device's own filter in the windows
// that hear of it must pass it by.
int UsbEvent(const std::string& kind, uint16_t vendor, uint16_t product) {
  // Sends a device change for a path built from the two ids. The lab's own plugged state is not
  // touched, and reaching 0 windows still counts as success.
  if (!BlockOrFail()) return 1;
  std::string path = orvi::sim::UsbDevicePath(vendor, product, orvi::sim::kOtherDevicePort);
  int windows = orvi::sim::SendUsbDeviceChange(kind == "arrival" ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, path);
  std::printf("usb %s %s: sent to %d windows\n", kind.c_str(), path.c_str(), windows);
  return 0;
}

// The names stand in the order of the KSPIN_COMMUNICATION values 0 to 3. The bridge value, 4, lies
// past the table and prints as unknown.
const char* Communication(ULONG c) {
  static const char* const kNames[] = {"none", "sink", "source", "both"};
  return c < 4 ? kNames[c] : "unknown";
}

// The direction is seen from the filter: a pin that plays has data flowing in, a pin that records
// has it flowing out.
const char* DataFlow(ULONG f) { return f == KSPIN_DATAFLOW_IN ? "in" : f == KSPIN_DATAFLOW_OUT ? "out" : "unknown"; }

// Indexed by the pin's type, where 0 is a pin without an audio class. A type past the table gets
// that same plain name.
const char* PinClass(const orvi::CKsPin* pin) {
  static const char* const kNames[] = {"pin", "render pin", "capture pin"};
  return pin->m_ePinType < 3 ? kNames[pin->m_ePinType] : "pin";
}

// The device's filters found the way driver and panel find them.
int Pins() {
  const GUID categories[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  orvi::CKsEnumFilters enumerator;
  HRESULT hr = enumerator.EnumFilters(categories, 2);
  if (FAILED(hr)) {
    std::fprintf(stderr, "orvilab: no KS audio filter found (0x%08lX)\n", static_cast<unsigned long>(hr));
    return 1;
  }
  for (orvi::CKsFilter* filter : enumerator.m_listFilters) {
    std::printf("filter %s\n", filter->m_szSymbolicLink);
    for (orvi::CKsPin* pin : filter->m_listPins) {
      std::printf("  pin %lu: %-11s communication %-6s data flow %-3s", static_cast<unsigned long>(pin->GetId()),
                  PinClass(pin), Communication(pin->GetCommunication()), DataFlow(pin->GetDataFlow()));
      // The cast below is unchecked and holds only for the render and capture types, so this test
      // must stay in front of it. A plain pin prints without formats.
      if (pin->m_ePinType != 0) {
        for (const KSDATARANGE_AUDIO* r : static_cast<orvi::CKsAudPin*>(pin)->m_listDataRange) {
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

// UTF-16 to UTF-8 in two calls, the first of which only measures. The length -1 makes n include
// the terminator: "abc" gives n = 4 and a string of 3, and the second call writes its closing zero
// onto the string's own. Null, empty or unconvertible text gives an empty string.
std::string Narrow(const wchar_t* text) {
  if (!text) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string s(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// Holds COM open for one command. It has to be declared before the command's ComPtrs: locals are
// destroyed in reverse order, so the interfaces are released before CoUninitialize runs.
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

// Looks the index up in a collection enumerated afresh. A number taken from an earlier listing
// therefore holds only as long as no endpoint has been added or removed in between.
bool Endpoint(UINT index, ComPtr<IMMDevice>& device) {
  ComPtr<IMMDeviceCollection> all;
  if (!Endpoints(all)) return false;
  // Item fails for an index at or past the count, so the range needs no test of its own.
  if (FAILED(all->Item(index, device.put()))) {
    std::fprintf(stderr, "orvilab: no endpoint %u (see orvilab endpoints)\n", index);
    return false;
  }
  return true;
}

// Returns the exit code as well as printing, so a command can report and leave in one statement.
int Failed(const char* what, HRESULT hr) {
  std::fprintf(stderr, "orvilab: %s failed (0x%08lX)\n", what, static_cast<unsigned long>(hr));
  return 1;
}

// The multiplexer on a recording endpoint's path and the part of the path
// that feeds it; a bounded walk, so a looping topology cannot hold it.
bool FindSelector(IMMDevice* device, ComPtr<IAudioInputSelector>& selector, UINT& feed) {
  // An endpoint's own topology has a single connector, number 0. What it is connected to lies in
  // the adapter's topology, and the walk starts at that part.
  ComPtr<IDeviceTopology> topology;
  ComPtr<IConnector> connector, other;
  ComPtr<IPart> part;
  if (FAILED(device->Activate(IID_IDeviceTopology, CLSCTX_ALL, nullptr, topology.put_void())) ||
      FAILED(topology->GetConnector(0, connector.put())) || FAILED(connector->GetConnectedTo(other.put())) ||
      FAILED(other->QueryInterface(IID_IPart, part.put_void())))
    return false;
  // Id of the part the walk left last. With connector 1, volume 2 and then the multiplexer, it is
  // 1 at the volume and 2 at the multiplexer, so feed becomes 2. If the very first part is the
  // multiplexer, feed is 0.
  UINT previous = 0;
  for (int step = 0; step < 64; ++step) {
    // A part without a selector fails this call, which is the normal case along the way and simply
    // moves the walk on.
    if (SUCCEEDED(part->Activate(CLSCTX_ALL, IID_IAudioInputSelector, selector.put_void()))) {
      feed = previous;
      return true;
    }
    // Must be read before part is replaced below, because a selector names its inputs by the local
    // ids of the parts that feed it.
    part->GetLocalId(&previous);
    ComPtr<IPartsList> list;
    ComPtr<IPart> next;
    // Follows the data from the jack towards the capture side, taking the first outgoing part;
    // other branches are not searched. The end of the path counts as no multiplexer.
    if (FAILED(part->EnumPartsOutgoing(list.put())) || FAILED(list->GetPart(0, next.put()))) return false;
    part = std::move(next);
  }
  return false;
}

// Builds one JSON object per endpoint. A property that cannot be read leaves its key out instead
// of failing the listing, so a reader has to expect missing keys.
int ListEndpoints() {
  Com com;
  ComPtr<IMMDeviceCollection> all;
  if (!Endpoints(all)) return 1;
  UINT count = 0;
  all->GetCount(&count);
  boost::json::array list;
  for (UINT i = 0; i < count; ++i) {
    ComPtr<IMMDevice> device;
    // A skipped endpoint still uses up its number, so the index printed for later ones remains the
    // one the other commands accept.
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
      // A property that is absent can come back as a success with an empty variant, so the type is
      // tested before the string pointer is used.
      if (SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &v)) && v.vt == VT_LPWSTR) o["name"] = Narrow(v.pwszVal);
      // The string belongs to the caller and is freed here, before v takes the next property.
      PropVariantClear(&v);
      if (SUCCEEDED(store->GetValue(orvi::sim::endpoints::kKeyHardwareId, &v)) && v.vt == VT_LPWSTR)
        o["hardware_id"] = Narrow(v.pwszVal);
      PropVariantClear(&v);
      if (SUCCEEDED(store->GetValue(PKEY_AudioEngine_DeviceFormat, &v)) && v.vt == VT_BLOB &&
          v.blob.cbSize >= sizeof(WAVEFORMATEX)) {
        WAVEFORMATEXTENSIBLE f = {};
        // The blob may hold a bare WAVEFORMATEX of 18 bytes or the extensible form of 40. The
        // smaller of the two sizes is copied into a zeroed structure, so a short blob leaves the
        // tail zero and a longer one cannot overrun f.
        std::memcpy(&f, v.blob.pBlobData, v.blob.cbSize < sizeof f ? v.blob.cbSize : sizeof f);
        o["format"] = {{"channels", f.Format.nChannels}, {"rate", f.Format.nSamplesPerSec},
                       {"bits", f.Format.wBitsPerSample}};
      }
      PropVariantClear(&v);
    }
    o["flow"] = flow == eRender ? "render" : "capture";
    // Disabled endpoints and those not present both read as "other".
    o["state"] = state == DEVICE_STATE_ACTIVE ? "active" : state == DEVICE_STATE_UNPLUGGED ? "unplugged" : "other";
    ComPtr<IAudioEndpointVolume> volume;
    // An endpoint that offers no volume control simply has no "levels" and "mute" keys.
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
    // The order of the conditions matters: FindSelector fills both selector and feed, and
    // GetSelection can be called only after it succeeded. The key is true when the multiplexer
    // currently listens to the part on this endpoint's path.
    if (flow == eCapture && state == DEVICE_STATE_ACTIVE && FindSelector(device.get(), selector, feed) &&
        SUCCEEDED(selector->GetSelection(&selected)))
      o["selected"] = selected == feed;
    list.push_back(std::move(o));
  }
  std::printf("%s\n", boost::json::serialize(list).c_str());
  return 0;
}

// Writes a stereo PCM format as the endpoint's device format. The parser has limited bits to 16,
// 24 or 32 and rate to 8000 to 768000, which the arithmetic here counts on.
int SetEndpointFormat(UINT index, WORD bits, DWORD rate) {
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(index, device)) return 1;
  ComPtr<IPropertyStore> store;
  HRESULT hr = device->OpenPropertyStore(STGM_READWRITE, store.put());
  if (FAILED(hr)) return Failed("OpenPropertyStore", hr);
  WAVEFORMATEXTENSIBLE f = {};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = rate;
  f.Format.wBitsPerSample = bits;
  // Bytes per frame for two channels: 24 bits give 3 * 2 = 6, and at 96000 Hz the next line makes
  // 576000 bytes per second. The largest case, 8 * 768000 = 6144000, fits a DWORD easily.
  f.Format.nBlockAlign = static_cast<WORD>(bits / 8 * 2);
  f.Format.nAvgBytesPerSec = f.Format.nBlockAlign * rate;
  // Counts just the bytes that follow the basic structure: 40 - 18 = 22.
  f.Format.cbSize = sizeof f - sizeof f.Format;
  // Equal to the container size, so 24 bits means packed three-byte samples, not 24 bits in a
  // 32-bit container.
  f.Samples.wValidBitsPerSample = bits;
  f.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  PROPVARIANT v;
  PropVariantInit(&v);
  v.vt = VT_BLOB;
  v.blob.cbSize = sizeof f;
  v.blob.pBlobData = reinterpret_cast<BYTE*>(&f);
  hr = store->SetValue(PKEY_AudioEngine_DeviceFormat, v);  // the value points at `f`: not cleared
  if (FAILED(hr)) return Failed("SetValue", hr);
  std::printf("endpoint %u: %u bits, %lu Hz\n", index, bits, static_cast<unsigned long>(rate));
  return 0;
}

int SetEndpointLevel(UINT index, float db) {
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(index, device)) return 1;
  ComPtr<IAudioEndpointVolume> volume;
  HRESULT hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void());
  // The level is not checked beforehand; one outside the endpoint's range is refused by this call
  // and ends as exit code 1.
  if (SUCCEEDED(hr)) hr = volume->SetMasterVolumeLevel(db, nullptr);
  if (FAILED(hr)) return Failed("SetMasterVolumeLevel", hr);
  std::printf("endpoint %u: %.2f dB\n", index, db);
  return 0;
}

int SetEndpointMute(UINT index, const std::string& state) {
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(index, device)) return 1;
  ComPtr<IAudioEndpointVolume> volume;
  HRESULT hr = device->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void());
  // Anything but "on" unmutes; the parser has already limited the word to on and off. Setting the
  // state the endpoint already has returns S_FALSE, which is a success code too.
  if (SUCCEEDED(hr)) hr = volume->SetMute(state == "on", nullptr);
  if (FAILED(hr)) return Failed("SetMute", hr);
  std::printf("endpoint %u: mute %s\n", index, state.c_str());
  return 0;
}

// Takes no input name: the input chosen is the one this endpoint's own path enters by. After it
// succeeds, "selected" in the endpoint listing compares the same two ids.
int SelectEndpointInput(UINT index) {
  Com com;
  ComPtr<IMMDevice> device;
  if (!Endpoint(index, device)) return 1;
  ComPtr<IAudioInputSelector> selector;
  UINT feed = 0;
  if (!FindSelector(device.get(), selector, feed)) {
    std::fprintf(stderr, "orvilab: endpoint %u has no input multiplexer on its path\n", index);
    return 1;
  }
  HRESULT hr = selector->SetSelection(feed, nullptr);
  if (FAILED(hr)) return Failed("SetSelection", hr);
  std::printf("endpoint %u: selected (part 0x%X)\n", index, feed);
  return 0;
}

using orvi::cli::Within;

// What the command line says; the command given runs as it is parsed and
// leaves its exit code in `result`.
struct Args {
  // Assigned by the callback of the command that ran, and stays 0 if none did.
  int result = 0;
  std::string profile, recordTarget, fault;
  // Optional so that an N of 0 can be told from no N.
  std::optional<uint32_t> hidReports;
  CaptureChoice capture;
  UINT index = 0;
  WORD bits = 0;
  DWORD rate = 0;
  float db = 0;
  std::string muteState, usbKind;
  uint16_t vendor = 0, product = 0;
};

// A command that takes nothing.
void AddPlain(CLI::App& app, const char* name, const char* help, Args& a, int (*run)()) {
  // The function pointer is copied into the callback, while the Args object is referenced and must
  // outlive the parse. A lambda passed as run must capture nothing, or it does not convert to the
  // pointer.
  app.add_subcommand(name, help)->callback([&a, run] { a.result = run(); });
}

// Options write into Args and the callbacks read it when they run, so the order in which the
// commands are added here does not affect what they see.
void AddDeviceCommands(CLI::App& app, Args& a) {
  CLI::App* plug = app.add_subcommand("plug", "plug the device (the built-in product without a file)");
  // Not required: left out, the string stays empty and Plug takes the built-in product.
  plug->add_option("PROFILE", a.profile, "a device profile (JSON)");
  plug->callback([&a] { a.result = Plug(a.profile); });
  AddPlain(app, "unplug", "unplug it", a, [] {
    orvi::sim::Lab::Unplug();
    std::printf("unplugged\n");
    return 0;
  });
  AddPlain(app, "reset", "unplug and return every setting, fault and count to its start", a, [] {
    orvi::sim::Lab::Reset();
    std::printf("lab reset\n");
    return 0;
  });
  AddPlain(app, "status", "the device's state as one JSON object", a, Status);
  CLI::App* hidLog = app.add_subcommand("hid-log", "the last N HID output reports");
  // An N above what the log can keep is a usage error, not a request that is silently shortened.
  hidLog->add_option("N", a.hidReports, "how many (default: all kept)")->check(Within(0u, orvi::sim::kHidLogSize));
  hidLog->callback([&a] { a.result = HidLog(a.hidReports); });
  CLI::App* record = app.add_subcommand(
      "record", "record what the device plays, from the next stream on (.dsf: the DSD it receives, native or DoP)");
  record->add_option("FILE", a.recordTarget, "FILE.wav, FILE.dsf, or off to stop")->required();
  record->callback([&a] { a.result = Record(a.recordTarget); });
  CLI::App* faultCommand = app.add_subcommand("fault", "make the device misbehave, or stop it");
  faultCommand->add_option("FAULT", a.fault, "the fault")->required()->check(CLI::IsMember(kFaults));
  faultCommand->callback([&a] { a.result = Fault(a.fault); });
  AddPlain(app, "paths", "the device's interface paths", a, Paths);
  AddPlain(app, "pins", "the pin types of the device's KS filter, as the KS layer sees them", a, Pins);
}

void AddCaptureCommand(CLI::App& app, Args& a) {
  CLI::App* capture = app.add_subcommand(
      "capture", "choose what the device's line input delivers; the capture pin hears the input the recording "
                 "multiplexer selects");
  capture->add_flag("--spdif", a.capture.spdif, "the S/PDIF input's signal instead (silence or tone, 440 Hz by default)");
  // Adds one source as a subcommand of capture, so a call reads "capture --spdif tone 500". The
  // callback copies kind because the parameter is gone by the time the parser runs it.
  const auto source = [capture, &a](const char* name, const char* help, orvi::sim::CaptureSource kind) {
    CLI::App* sub = capture->add_subcommand(name, help);
    sub->callback([&a, kind] {
      a.capture.source = kind;
      a.result = Capture(a.capture);
    });
    return sub;
  };
  source("silence", "no signal", orvi::sim::CaptureSource::kSilence);
  // Without HZ the value stays unset rather than getting the default here, since the default
  // depends on the input: 1000 Hz for the line input, kSpdifToneHz for S/PDIF.
  source("tone", "a sine tone", orvi::sim::CaptureSource::kTone)
      ->add_option("HZ", a.capture.toneHz, "its frequency in Hz (default 1000)")
      ->check(Within(1L, 20000L));
  source("file", "a WAV file, over and over", orvi::sim::CaptureSource::kFile)
      ->add_option("FILE", a.capture.file, "the WAV file")
      ->required();
  source("loopback", "what the device plays", orvi::sim::CaptureSource::kLoopback);
}

void AddEndpointCommands(CLI::App& app, Args& a) {
  // INDEX is registered first for these commands. Positionals are filled in the order they were
  // added, so the format command reads INDEX BITS RATE.
  const auto command = [&app, &a](const char* name, const char* help) {
    CLI::App* sub = app.add_subcommand(name, help);
    sub->add_option("INDEX", a.index, "the endpoint's index in orvilab endpoints")->required();
    return sub;
  };
  AddPlain(app, "endpoints",
           "the Windows audio endpoints as JSON (name, flow, state, format, levels, mute, selected input)", a,
           ListEndpoints);
  CLI::App* format = command("endpoint-format", "write an endpoint's device format (PCM) as a program would");
  format->add_option("BITS", a.bits, "bits per sample")->required()->check(CLI::IsMember({16, 24, 32}));
  format->add_option("RATE", a.rate, "sample rate in Hz")->required()->check(Within(DWORD{8000}, DWORD{768000}));
  format->callback([&a] { a.result = SetEndpointFormat(a.index, a.bits, a.rate); });
  CLI::App* level = command("endpoint-level", "set an endpoint's level (every channel)");
  level->add_option("DB", a.db, "the level in dB")->required();
  level->callback([&a] { a.result = SetEndpointLevel(a.index, a.db); });
  CLI::App* mute = command("endpoint-mute", "mute an endpoint or unmute it");
  mute->add_option("STATE", a.muteState, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
  mute->callback([&a] { a.result = SetEndpointMute(a.index, a.muteState); });
  command("endpoint-select", "select a recording endpoint's input on its multiplexer")->callback([&a] {
    a.result = SelectEndpointInput(a.index);
  });
}

void AddUsbEventCommand(CLI::App& app, Args& a) {
  CLI::App* usb = app.add_subcommand(
      "usb-event", "tell the windows registered for USB devices that another USB device came or went");
  usb->add_option("KIND", a.usbKind, "arrival or removal")->required()->check(CLI::IsMember({"arrival", "removal"}));
  // transform rather than check, because kUsbId rewrites the text and check would discard the
  // rewritten form.
  usb->add_option("VID", a.vendor, "vendor id in hex, e.g. 0x046D")->required()->transform(kUsbId);
  usb->add_option("PID", a.product, "product id in hex, e.g. 0xC52B")->required()->transform(kUsbId);
  usb->callback([&a] { a.result = UsbEvent(a.usbKind, a.vendor, a.product); });
}

}  // namespace

// The commands are set up first and run inside Parse, whose callbacks hold references to args. The
// object therefore has to live in main until the parse is over.
int main(int argc, char** argv) {
  CLI::App app{"Drives the simulated device. Its state lives in the lab directory (%ORVI_LAB_DIR%, else "
               "%TEMP%\\orvi-lab), so what one invocation plugs stays plugged.",
               "orvilab"};
  orvi::cli::PrefixErrors(app, "orvilab");
  app.footer("Exit codes: 0 done, 1 the command failed, 2 usage error.");
  Args args;
  AddDeviceCommands(app, args);
  AddCaptureCommand(app, args);
  AddEndpointCommands(app, args);
  AddUsbEventCommand(app, args);
  // A value here means that parsing ended the program, for instance on a usage error. Otherwise
  // the command's own code is returned, which can also be 2 when Capture refuses a source.
  if (const auto code = orvi::cli::Parse(app, argc, argv, kExitUsage)) return *code;
  return args.result;
}
