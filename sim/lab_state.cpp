/*
 * Keeps the state of the simulated device in a file-backed memory block shared by the processes of
 * one lab. Open maps it once per process, on first use, and the Lab functions work on that block.
 * Plug, Unplug and Reset clear `plugged` and advance `generation`, so Present can tell a handle of
 * an earlier plug from a current one. Data that other processes read is written before the flag or
 * number that publishes it. When the mapping fails, Block returns null and the functions do
 * nothing or report failure.
 */
#include "sim/lab_state.h"

#include <dbt.h>

#include <cstdio>
#include <cstring>

#include "platform/unique_handle.h"
#include "sim/device_notify.h"

namespace orvi::sim {
namespace {

struct Mapping {
  orvi::UniqueHandle file;
  orvi::UniqueHandle mapping;
  LabBlock* block = nullptr;
  std::string directory;
};

std::string LabDirectory() {
  char buffer[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("ORVI_LAB_DIR", buffer, sizeof buffer);
  // The call returns the length when the value fits and the size needed when it does not, so an
  // overlong value is ignored like a missing one.
  if (n > 0 && n < sizeof buffer) return buffer;
  n = GetTempPathA(sizeof buffer, buffer);
  std::string dir = (n > 0 && n < sizeof buffer) ? buffer : "C:\\";
  if (dir.back() != '\\') dir += '\\';
  return dir + "orvi-lab";
}

// The mapping's name follows from the directory, so every process of one lab
// (of either architecture) opens the same object.
std::string MappingName(const std::string& directory) {
  // FNV-1a over the path, with ASCII letters lowered so that C:\Lab and c:\lab give one name. A
  // trailing backslash still changes the hash.
  uint32_t hash = 2166136261u;
  for (char c : directory) {
    auto lower = static_cast<uint8_t>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    hash = (hash ^ lower) * 16777619u;
  }
  char name[64];
  wsprintfA(name, "Local\\OrviLab-%08lx", static_cast<unsigned long>(hash));
  return name;
}

// What identifies a profile's endpoint list: names, flows, owners, parts.
LONG EndpointListHash(const Profile& p) {
  uint32_t hash = 2166136261u;
  auto mix = [&](const void* data, size_t n) {
    for (size_t i = 0; i < n; ++i) hash = (hash ^ static_cast<const uint8_t*>(data)[i]) * 16777619u;
  };
  for (const EndpointProfile& e : p.endpoints) {
    mix(e.name.data(), e.name.size());
    // Bit 0 is render and bit 1 device, so a render endpoint of the device mixes in 3.
    uint32_t flags = (e.render ? 1u : 0u) | (e.device ? 2u : 0u);
    mix(&flags, sizeof flags);
    for (const TopologyPartProfile& part : e.parts) mix(&part.localId, sizeof part.localId);
  }
  return static_cast<LONG>(hash | 1);  // never 0, the value of a fresh block
}

// Vendor id in the high half, product id in the low: 0x1234 and 0x0056 give 0x12340056. Announce
// splits it the same way.
LONG UsbId(const Profile& p) { return static_cast<LONG>(static_cast<ULONG>(p.vendorId) << 16 | p.productId); }

// Tells the recorded windows that the device came or went.
void Announce(WPARAM event, LONG usbId) {
  const auto id = static_cast<ULONG>(usbId);
  SendUsbDeviceChange(event, UsbDevicePath(static_cast<uint16_t>(id >> 16), static_cast<uint16_t>(id), kDevicePort));
}

// Returns a Mapping even when a step fails: `block` is then null, while `directory` is set for
// Plug's error message. There is no retry, as TheMapping keeps the first result.
Mapping* Open() {
  auto* m = new Mapping;
  m->directory = LabDirectory();
  CreateDirectoryA(m->directory.c_str(), nullptr);
  std::string path = m->directory + "\\device.state";
  // A transient lab (each test program has one) goes with its last process.
  char transient[4] = {};
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  if (GetEnvironmentVariableA("ORVI_LAB_TRANSIENT", transient, sizeof transient) == 1 && transient[0] == '1')
    flags |= FILE_FLAG_DELETE_ON_CLOSE;
  // FILE_SHARE_DELETE lets this open succeed while another process holds the file with
  // delete-on-close.
  m->file.reset(CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS, flags,
                            nullptr));
  if (!m->file) return m;
  // Creating the mapping also grows a new, empty file to the size of the block.
  m->mapping.reset(CreateFileMappingA(m->file.get(), nullptr, PAGE_READWRITE, 0, sizeof(LabBlock),
                                      MappingName(m->directory).c_str()));
  if (!m->mapping) return m;
  m->block = static_cast<LabBlock*>(MapViewOfFile(m->mapping.get(), FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LabBlock)));
  if (!m->block) return m;
  // A new or foreign file starts as an unplugged device. Two processes that
  // meet a new file at once both write the same initial state.
  if (m->block->magic != kLabMagic || m->block->version != kLabVersion) {
    std::memset(m->block, 0, sizeof(LabBlock));
    m->block->toneHz = 1000;
    m->block->spdifToneHz = kSpdifToneHz;
    m->block->version = kLabVersion;
    MemoryBarrier();
    // Written last, so a process that finds the magic also finds the version and the default
    // tones.
    m->block->magic = kLabMagic;
  }
  return m;
}

Mapping& TheMapping() {
  static Mapping* m = Open();  // kept for the life of the process
  return *m;
}

}  // namespace

LabBlock* Lab::Block() { return TheMapping().block; }

// Points this process, and children that inherit its environment, at a lab of its own, such as
// orvi-lab-hid-4321 for tag "hid" in process 4321. It must run before the first use of the block,
// because the directory is read once, when the mapping is opened.
void Lab::UseOwnDirectory(const char* tag, bool keepInherited) {
  char existing[4];
  // Four bytes are enough here: for a longer value the call returns the size needed, which is not
  // zero either.
  if (keepInherited && GetEnvironmentVariableA("ORVI_LAB_DIR", existing, sizeof existing) != 0) return;
  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  if (n == 0 || n >= sizeof temp) return;
  char dir[MAX_PATH + 64];
  std::snprintf(dir, sizeof dir, "%sorvi-lab-%s-%lu", temp, tag, GetCurrentProcessId());
  SetEnvironmentVariableA("ORVI_LAB_DIR", dir);
  SetEnvironmentVariableA("ORVI_LAB_TRANSIENT", "1");
}

std::string Lab::Directory() { return TheMapping().directory; }

bool Lab::Plug(const std::string& profileText, std::string& error) {
  LabBlock* b = Block();
  if (!b) {
    error = "the lab state cannot be mapped in " + Directory();
    return false;
  }
  Profile profile;
  // Text and length are checked before the block is changed, so a refused profile leaves the
  // plugged device as it was. The length limit leaves room for the terminator.
  if (!ParseProfile(profileText, profile, error)) return false;
  if (profileText.size() >= kMaxProfileText) {
    error = "profile text is longer than " + std::to_string(kMaxProfileText - 1) + " bytes";
    return false;
  }
  // A plugged device is unplugged first, and windows hear of both.
  if (InterlockedExchange(&b->plugged, 0)) Announce(DBT_DEVICEREMOVECOMPLETE, b->pluggedUsbId);
  InterlockedIncrement(&b->generation);
  // Windows keeps an endpoint's settings while its device comes and goes; a
  // device with other endpoints starts from its profile's values.
  LONG hash = EndpointListHash(profile);
  if (InterlockedExchange(&b->endpointListHash, hash) != hash) {
    std::memset(b->endpointFormats, 0, sizeof b->endpointFormats);
    std::memset(b->parts, 0, sizeof b->parts);
  }
  std::memcpy(b->profileText, profileText.data(), profileText.size());
  b->profileText[profileText.size()] = '\0';
  b->profileLength = static_cast<uint32_t>(profileText.size());
  InterlockedExchange(&b->streamActive, 0);
  InterlockedExchange(&b->dsdMode, 0);
  InterlockedExchange(&b->dopActive, 0);
  InterlockedExchange(&b->volumeKey, 0);
  InterlockedExchange(&b->pluggedUsbId, UsbId(profile));
  // `plugged` is set after the barrier, so a reader that sees it finds the text, length and id in
  // place. Windows are told last, when the device can already be found.
  MemoryBarrier();
  InterlockedExchange(&b->plugged, 1);
  Announce(DBT_DEVICEARRIVAL, UsbId(profile));
  return true;
}

void Lab::Reset() {
  LabBlock* b = Block();
  if (!b) return;
  const bool wasPlugged = InterlockedExchange(&b->plugged, 0) != 0;
  const LONG usbId = b->pluggedUsbId;
  // Carried across the clear: if the count restarted at 0, a later plug could reach the number an
  // old handle holds and make it look present. From 7 it goes on to 8.
  LONG generation = b->generation;
  std::memset(reinterpret_cast<char*>(b) + offsetof(LabBlock, plugged), 0, sizeof(LabBlock) - offsetof(LabBlock, plugged));
  b->toneHz = 1000;
  b->spdifToneHz = kSpdifToneHz;
  // Handles opened before the reset must see the device gone.
  InterlockedExchange(&b->generation, generation + 1);
  if (wasPlugged) Announce(DBT_DEVICEREMOVECOMPLETE, usbId);
}

// The profile text, id and endpoint settings stay in the block, so a device with the same
// endpoints finds its formats again when plugged.
void Lab::Unplug() {
  LabBlock* b = Block();
  if (!b) return;
  const bool wasPlugged = InterlockedExchange(&b->plugged, 0) != 0;
  InterlockedIncrement(&b->generation);
  InterlockedExchange(&b->streamActive, 0);
  if (wasPlugged) Announce(DBT_DEVICEREMOVECOMPLETE, b->pluggedUsbId);
}

// The outputs count only when the result is true; both may have been changed before a later check
// fails.
bool Lab::Plugged(Profile& profile, LONG& generation) {
  LabBlock* b = Block();
  if (!b || !b->plugged) return false;
  generation = b->generation;
  // Another process wrote the text: read it within its bounds only.
  uint32_t length = b->profileLength < kMaxProfileText ? b->profileLength : kMaxProfileText - 1;
  std::string text(b->profileText, strnlen(b->profileText, length));
  std::string error;
  if (!ParseProfile(text, profile, error)) return false;
  // Checked again because another process may have replugged while the text was being copied,
  // leaving parts of two profiles in it.
  return b->plugged && b->generation == generation;
}

bool Lab::Present(LONG generation) {
  LabBlock* b = Block();
  // A handle opened at generation 3 fails here after a replug to 4, even though a device is
  // plugged.
  return b && b->plugged && b->generation == generation;
}

void Lab::SetRecordState(RecordFormat format, RecordState state, const char* note) {
  LabBlock* b = Block();
  if (!b) return;
  // One character less than the buffer, so the cleared field keeps its terminator.
  size_t n = note ? strnlen(note, kRecordNoteSize - 1) : 0;
  std::memset(b->recordNote, 0, sizeof b->recordNote);
  if (n) std::memcpy(b->recordNote, note, n);
  MemoryBarrier();
  InterlockedExchange(&b->recordFormat, static_cast<LONG>(format));
  // The state goes last, so a reader that waits for it finds the note and format already written.
  InterlockedExchange(&b->recordState, static_cast<LONG>(state));
}

void Lab::LogHidReport(const void* data, uint32_t length) {
  LabBlock* b = Block();
  if (!b) return;
  // The increment gives each writer, in whatever process, its own number; number 1 goes to slot 0.
  // The slot's sequence is 0 while it is being filled and takes the number at the end.
  LONG sequence = InterlockedIncrement(&b->hidLogCount);
  HidLogEntry& e = b->hidLog[static_cast<uint32_t>(sequence - 1) % kHidLogSize];
  e.sequence = 0;
  MemoryBarrier();
  e.tick = GetTickCount();
  // The full length is kept even when the bytes stored are cut to kHidReportMax.
  e.length = length;
  std::memset(e.bytes, 0, sizeof e.bytes);
  std::memcpy(e.bytes, data, length < kHidReportMax ? length : kHidReportMax);
  MemoryBarrier();
  e.sequence = static_cast<uint32_t>(sequence);
}

std::vector<HidLogEntry> Lab::HidReports(uint32_t after) {
  std::vector<HidLogEntry> out;
  LabBlock* b = Block();
  if (!b) return out;
  uint32_t count = static_cast<uint32_t>(b->hidLogCount);
  // The oldest number the ring can still hold: with 10 slots and a count of 25, that is 16. If
  // `after` is 20, reading starts at 21.
  uint32_t first = count > kHidLogSize ? count - kHidLogSize + 1 : 1;
  if (first <= after) first = after + 1;
  for (uint32_t s = first; s <= count; ++s) {
    HidLogEntry e = b->hidLog[(s - 1) % kHidLogSize];
    // A slot being filled holds 0 and a reused one a later number, so neither is returned as
    // report `s`.
    if (e.sequence == s) out.push_back(e);
  }
  return out;
}

}  // namespace orvi::sim
