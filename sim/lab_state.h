#pragma once
// The simulated device's state that outlives the processes using it: whether it
// is plugged (and as what), what it plays, its DSD and DoP modes, its volume
// key, a log of every HID output report, and the windows to tell when it comes
// and goes. It lives in a file-backed mapping
// in the lab directory, shared by the 64- and 32-bit processes of one lab.
//
// The lab directory is %ORVI_LAB_DIR% if set, otherwise %TEMP%\orvi-lab. Test
// programs give each process a directory of its own (tests/support) and set
// ORVI_LAB_TRANSIENT=1, which deletes the state when its last user ends.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/profile.h"

namespace orvi::sim {

inline constexpr uint32_t kLabMagic = 0x4C41424F;  // "OBAL"
inline constexpr uint32_t kLabVersion = 8;
// The S/PDIF input's tone unless the lab names another.
inline constexpr LONG kSpdifToneHz = 440;
inline constexpr uint32_t kMaxProfileText = 32 * 1024;
inline constexpr uint32_t kHidLogSize = 512;
inline constexpr uint32_t kHidReportMax = 64;
inline constexpr uint32_t kRecordNoteSize = 128;

enum class CaptureSource : uint32_t { kSilence = 0, kTone = 1, kFile = 2, kLoopback = 3 };
enum class DsdMode : uint32_t { kNone = 0, kDsd64 = 1, kDsd128 = 2, kDsd256 = 3 };
// What the last recording holds: the stream as played (WAV), or DSD taken
// from 32-bit containers in a DSD mode or from DoP frames (DSF).
enum class RecordFormat : uint32_t { kNone = 0, kWav = 1, kDsdNative = 2, kDop = 3 };
// kFinished: the file is complete and holds the whole stream; kStopped: the
// file (if any) is complete but holds only what came before the stream
// stopped being recordable as asked, and the note says why.
enum class RecordState : uint32_t { kIdle = 0, kRecording = 1, kFinished = 2, kStopped = 3 };

// Windows endpoint state that every process reads and writes.
inline constexpr uint32_t kMaxEndpointSlots = 16;  // kMaxProfileEndpoints
inline constexpr uint32_t kEndpointFormatKeys = 4;  // the writable format properties
inline constexpr uint32_t kEndpointFormatMax = 40;  // bytes: a WAVEFORMATEXTENSIBLE
inline constexpr uint32_t kMaxPartSlots = 64;
inline constexpr uint32_t kPartChannels = 8;

// The format properties of one endpoint (by its index in the profile). A
// writer makes `sequence` odd while it writes; readers take a copy between two
// equal even values. A size of 0 means "never written": the profile's default.
struct EndpointFormatSlot {
  volatile LONG sequence;
  uint32_t size[kEndpointFormatKeys];
  uint8_t bytes[kEndpointFormatKeys][kEndpointFormatMax];
};

// The controls of one topology part (volume levels, mute, multiplexer
// selection), found by (group, local id). `state` 0 free, 1 being set up, 2 ready.
struct PartSlot {
  volatile LONG state;
  volatile LONG group;    // 0 the device's topology; others: another endpoint's own
  volatile LONG localId;
  volatile LONG changes;  // counts every change, for the notification threads
  volatile LONG mute;
  volatile LONG selection;
  volatile LONG levels[kPartChannels];  // dB as the bits of a float
  volatile LONG contextSequence;        // as for formats, around `context`
  GUID context;                         // the event context of the last change
};

// Windows registered for USB device arrival and removal (dev::RegisterDeviceNotificationA).
// Window handles are global under one wineserver, so any process of the lab,
// of either architecture, sends to them (sim/device_notify.h).
inline constexpr uint32_t kNotifySlots = 32;

struct NotifySlot {
  // 0 free; else the registration's ticket shifted left by one: even while its
  // process fills the slot in, odd once `window` and `processId` may be read.
  volatile LONG state;
  volatile LONG window;     // the HWND's 32 significant bits
  volatile LONG processId;  // the window's process, so that a reused handle is not taken for it
};

// One pin instance open on the device (sim/pin_holds.h); processId 0: free.
inline constexpr uint32_t kPinHoldSlots = 32;
struct PinHold {
  volatile LONG processId;
  volatile LONG generation;
  volatile LONG pinId;
};

struct HidLogEntry {
  uint32_t sequence;  // 1, 2, 3 ... ; 0 while the slot is being written
  uint32_t tick;      // GetTickCount of the write
  uint32_t length;    // bytes written (the report is kept up to kHidReportMax)
  uint8_t bytes[kHidReportMax];
};

// Every field is a naturally aligned 32-bit value or a fixed array; processes
// update counters with interlocked operations and read without locks.
struct LabBlock {
  uint32_t magic;
  uint32_t version;
  volatile LONG generation;  // changes at every plug and unplug
  // Kept by Reset, which clears what follows: they belong to live windows, not
  // to the device.
  volatile LONG notifyTickets;
  NotifySlot notify[kNotifySlots];
  volatile LONG plugged;
  volatile LONG pluggedUsbId;  // vendor << 16 | product of what was plugged last, for its removal
  uint32_t profileLength;
  char profileText[kMaxProfileText];  // the plugged profile (JSON), for every process
  // What the device is playing.
  volatile LONG streamActive;
  volatile LONG streamRate;
  volatile LONG streamBits;
  volatile LONG streamChannels;
  volatile LONG dsdMode;  // DsdMode
  volatile LONG dopActive;
  volatile LONG underruns;
  volatile LONG overruns;
  // Packets completed on the device's clock since the reset: played by render
  // pins, filled by capture pins. What tests wait on to know device time passed.
  volatile LONG renderPackets;
  volatile LONG capturePackets;
  volatile LONG volumeKey;  // 0 none, 1 Volume +, 2 Volume - held
  volatile LONG volumeKeyPresses;
  volatile LONG volumeSteps;  // net key presses: +1 per Volume +, -1 per Volume -
  // Faults the lab asks for.
  volatile LONG ksuserMissing;
  volatile LONG packetsStalled;
  // While set, the device takes no HID output report: a write waits until it
  // is cleared (or the device is gone), as behind a device busy with a
  // request of its own. hidWritesWaiting counts the writes waiting now.
  volatile LONG hidWritesHeld;
  volatile LONG hidWritesWaiting;
  // Capture source and recording.
  volatile LONG captureSource;  // CaptureSource
  volatile LONG toneHz;
  // The S/PDIF input's signal (silence or a tone of its own), heard when the
  // input multiplexer selects that input; the line input hears the source above.
  volatile LONG spdifSource;  // CaptureSource: kSilence or kTone
  volatile LONG spdifToneHz;
  char captureFile[260];
  volatile LONG recording;
  char recordFile[260];
  volatile LONG recordFormat;  // RecordFormat of the last recording
  volatile LONG recordState;   // RecordState of the last recording
  char recordNote[kRecordNoteSize];  // why it ended, or what it could not record
  // HID output reports, a ring of the last kHidLogSize.
  volatile LONG hidLogCount;
  HidLogEntry hidLog[kHidLogSize];
  // Windows endpoints: a hash of the plugged profile's endpoint list (their
  // state is cleared when another list is plugged), formats and part controls.
  volatile LONG endpointListHash;
  EndpointFormatSlot endpointFormats[kMaxEndpointSlots];
  PartSlot parts[kMaxPartSlots];
  // The pin instances open now, and the lock their slots are changed under
  // (the process holding it, 0 when free).
  volatile LONG pinHoldLock;
  PinHold pinHolds[kPinHoldSlots];
};

class Lab {
 public:
  // This process's lab (mapped on first use). Null when it cannot be mapped.
  static LabBlock* Block();
  static std::string Directory();
  // Gives this process a lab of its own, %TEMP%\orvi-lab-<tag>-<pid>, gone
  // with its last process. Call before the lab is first used. With
  // `keepInherited`, a lab named in the environment already (a parent's, which
  // its children share) is kept.
  static void UseOwnDirectory(const char* tag, bool keepInherited);

  // Plugs the device as `profile` (replacing what was plugged). The text is
  // checked first; a malformed profile is refused with the reason. Plug,
  // Unplug and Reset tell the registered windows once the state has changed
  // (device arrival, removal complete; sim/device_notify.h).
  static bool Plug(const std::string& profileText, std::string& error);
  static void Unplug();
  // Unplugs and returns every setting, fault and count to its initial value;
  // the windows registered for device notifications stay.
  static void Reset();
  // The plugged device's profile and generation; false when unplugged.
  static bool Plugged(Profile& profile, LONG& generation);
  // Whether objects opened at `generation` still reach a present device.
  static bool Present(LONG generation);

  // Publishes the state of the recording; `note` is cut to the field's size.
  // Allocates nothing, so the device's clock may call it.
  static void SetRecordState(RecordFormat format, RecordState state, const char* note);

  static void LogHidReport(const void* data, uint32_t length);
  // The log's entries with a sequence above `after`, oldest first.
  static std::vector<HidLogEntry> HidReports(uint32_t after = 0);
};

}  // namespace orvi::sim
