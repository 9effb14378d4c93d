#pragma once
// Pin instances of the simulated device's KS filter: the device's side of
// KsCreatePin, and pins that move stream packets on the device's sample clock.
#include <windows.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ks/ks_platform.h"
#include "platform/locks.h"
#include "sim/device_clock.h"
#include "sim/dsd_recording.h"
#include "sim/endpoints/capture_routing.h"
#include "sim/ks_object.h"
#include "sim/wav_file.h"

namespace orvi::sim {

class DeviceModel;
class PinInstanceObject;

// A pin instance open now, as the device sees it.
struct OpenPin {
  ULONG pinId = 0;
  bool render = false;
  WavFormat format;
  ULONG packetBytes = 0;  // FrameExtent of the last stream packet queued; 0 before the first
  bool operator==(const OpenPin&) const = default;
};

inline constexpr NtStatus kStatusAccessViolation = static_cast<NtStatus>(0xC0000005);       // ERROR_NOACCESS
inline constexpr NtStatus kStatusDeviceNotReady = static_cast<NtStatus>(0xC00000A3);        // ERROR_NOT_READY
inline constexpr NtStatus kStatusInsufficientResources = static_cast<NtStatus>(0xC000009A);  // ERROR_NO_SYSTEM_RESOURCES
inline constexpr NtStatus kStatusInvalidDeviceState = static_cast<NtStatus>(0xC0000184);    // ERROR_BAD_COMMAND
inline constexpr NtStatus kStatusNoMatch = static_cast<NtStatus>(0xC0000272);               // ERROR_NO_MATCH
inline constexpr NtStatus kStatusDeviceBusy = static_cast<NtStatus>(0x80000011);            // ERROR_BUSY

// The largest data format a connection request may carry.
inline constexpr ULONG kMaxConnectFormatSize = 4096;
// The largest stream packet a pin takes.
inline constexpr ULONG kMaxPacketBytes = 16u << 20;
// Requests one pin holds at a time; more are refused, not queued without end.
inline constexpr size_t kMaxQueuedPackets = 64;

// What render pins of one device played last, for capture pins fed by loopback.
class LoopbackRing {
 public:
  // A render pin starts playing `format`: a different format starts the ring over.
  void Start(const WavFormat& format);
  void Write(const uint8_t* data, size_t bytes);
  // Fills `out` with the frames after the reader's cursor, up to `bytes`, when
  // the ring holds `format`; returns the bytes copied (whole frames). A reader
  // that fell more than the ring behind skips ahead. A new reader (`primed`
  // false) hears nothing until three reads' worth has been played, and from
  // then on stays that far behind: two independent clocks that wake a little
  // late now and then must not tear gaps into what comes back.
  size_t Read(const WavFormat& format, uint64_t& epoch, uint64_t& cursor, bool& primed, uint8_t* out,
              size_t bytes);

 private:
  SRWLOCK m_lock = SRWLOCK_INIT;
  WavFormat m_format;
  std::vector<uint8_t> m_ring;
  uint64_t m_written = 0;  // bytes since the ring started over
  uint64_t m_epoch = 0;    // counts the starts over
};

// Streaming state one plugged device shares among its filters and pins.
class DeviceStreams {
 public:
  DeviceStreams(size_t pinTypes, LONG generation) : m_pinTypes(pinTypes), m_generation(generation) {}

  // Test faults: pin creation refuses formats with these `channels`, `bits` and
  // `rate` (0 matches any) with `status`, as a device that cannot run them.
  void RefuseFormat(ULONG channels, ULONG bits = 0, ULONG rate = 0, NtStatus status = kStatusNoMatch);
  void ClearRefusals();
  NtStatus Refusal(const WavFormat& format) const;

  // Pin instances open now on the device, by any process (sim/pin_holds.h).
  ULONG Instances(ULONG pinId) const;
  // A ticket for ReleaseInstance, or -1 when the possible instances are all open.
  int AcquireInstance(ULONG pinId, ULONG possible);
  void ReleaseInstance(int ticket);
  // The instances open now in this process, capture pins first, each
  // direction by pin id.
  std::vector<OpenPin> OpenPins() const;
  void PinOpened(const PinInstanceObject* pin);
  void PinClosed(const PinInstanceObject* pin);

  // Render pins running now; the shared stream status follows the first and last.
  void RenderStarted(const WavFormat& format);
  void RenderStopped();

  LoopbackRing& Loopback() { return m_loopback; }
  // The one clock that completes the packets of every pin of the device.
  DeviceClock& Clock() { return m_clock; }

 private:
  struct Refused {
    ULONG channels, bits, rate;
    NtStatus status;
  };
  mutable SRWLOCK m_lock = SRWLOCK_INIT;
  // Apart from m_lock: a pin holds its own lock when it takes m_lock.
  mutable SRWLOCK m_openLock = SRWLOCK_INIT;
  std::vector<const PinInstanceObject*> m_open;
  std::vector<Refused> m_refusals;
  size_t m_pinTypes;
  LONG m_generation;
  LONG m_runningRender = 0;
  LoopbackRing m_loopback;
  DeviceClock m_clock;
};

// The device's side of KsCreatePin on a filter of `model`: a Win32 error code as
// KsCreatePin returns it, or 0 with `pin` set to the new instance's handle.
//   ERROR_INVALID_PARAMETER  malformed request: unknown pin id, PinToHandle set,
//                            a data format too short or too long, a wave format
//                            that contradicts itself (block align, byte rate)
//   ERROR_NO_MATCH           well formed, but no interface, medium or data range
//                            of the pin matches (also the refused-format fault)
//   ERROR_NOT_SUPPORTED      a pin type the host cannot instantiate (bridge)
//   ERROR_BUSY               the pin's possible instances are all open
//   ERROR_NOACCESS           the request is not readable memory
//   ERROR_DEVICE_NOT_CONNECTED  the device is gone
DWORD CreatePinInstance(const std::shared_ptr<DeviceModel>& model, const KSPIN_CONNECT* connect, ACCESS_MASK access,
                        HANDLE* pin);

// True when [p, p + size) is committed memory this process may read (or write).
bool IsAccessible(const void* p, size_t size, bool write);

// One instance of a pin type: KSPROPERTY_CONNECTION_STATE, IOCTL_KS_RESET_STATE
// and stream requests. The device's clock completes its packets in submission
// order, each when its last frame is due on the pin's sample clock.
class PinInstanceObject : public KsObject, private DeviceClock::Client {
 public:
  // `instanceTicket`: the instance the object holds (DeviceStreams::AcquireInstance).
  PinInstanceObject(std::shared_ptr<DeviceModel> model, ULONG pinId, bool render, const WavFormat& format,
                    int instanceTicket);
  ~PinInstanceObject() override;
  PinInstanceObject(const PinInstanceObject&) = delete;
  PinInstanceObject& operator=(const PinInstanceObject&) = delete;

  bool StartClock();
  void OnClose() override;
  OpenPin Describe() const;

 protected:
  NtStatus GetProperty(const KSPROPERTY& property, const void* request, ULONG requestSize,
                       std::vector<uint8_t>& value) override;
  NtStatus SetProperty(const KSPROPERTY& property, const void* request, ULONG requestSize, const void* value,
                       ULONG valueSize) override;
  IoStatus OtherIoctl(const IoRequest& request) override;

 private:
  struct Packet {
    OVERLAPPED* overlapped;
    KSSTREAM_HEADER* header;
    uint8_t* data;
    ULONG bytes;  // render: DataUsed; capture: FrameExtent
    ULONG headerSize;
    uint64_t frames;
  };

  IoStatus Stream(const IoRequest& request);
  IoStatus Reset(const IoRequest& request);
  NtStatus SetState(KSSTATE target);
  void Enter(KSSTATE state);  // one step, with the lock held

  // Lock held for all of these.
  uint64_t Position(int64_t now) const;
  int64_t TimeOf(uint64_t frame) const;
  void StartTicking(int64_t now);
  void StopTicking(int64_t now);
  uint64_t Slack() const;
  void BeginHead(int64_t now);
  void NoteGap(int64_t now);
  void PlaySilence(uint64_t frames);
  void CompleteHead(NtStatus status);
  void CancelAll(NtStatus status);
  void Unpublish();
  void Fill(uint8_t* data, uint64_t firstFrame, uint64_t frames);
  void LoadCaptureFile(const char* name);
  void OpenRecording(const char* path);
  // Finishes whichever recording is open; `why` is the lab note's reason.
  void CloseRecording(const char* why);
  // Runs due work; true while the sample clock runs.
  bool Advance(int64_t now);

  // The device's clock, every frame; takes the lock.
  bool Service(int64_t now) override;
  void Shutdown();

  std::shared_ptr<DeviceModel> m_model;
  const ULONG m_pinId;
  const bool m_render;
  const WavFormat m_format;
  const ULONG m_blockAlign;
  std::atomic<ULONG> m_packetBytes{0};

  orvi::CriticalSection m_lock;
  bool m_attached = false;  // to the device's clock
  bool m_closed = false;
  int m_instanceTicket = -1;  // the instance this object holds on the device

  KSSTATE m_state = KSSTATE_STOP;
  bool m_resetting = false;
  bool m_gone = false;
  bool m_stalled = false;
  std::array<Packet, kMaxQueuedPackets> m_queue{};
  size_t m_head = 0, m_count = 0;

  // The sample clock: m_clockFrames at m_clockUs, advancing while ticking
  // (running, not stalled).
  bool m_ticking = false;
  int64_t m_clockUs = 0;
  uint64_t m_clockFrames = 0;
  uint64_t m_cursor = 0;      // where the head packet started (or the next will)
  bool m_headPlaying = false;
  bool m_gapCounted = false;  // the current dry spell was counted
  bool m_played = false;      // a render packet played since STOP

  bool m_published = false;
  WavWriter m_recording;
  DsdRecorder m_dsdRecording;
  uint64_t m_loopEpoch = 0, m_loopCursor = 0;
  bool m_loopPrimed = false;
  char m_captureName[260] = {};  // the file m_captureFile was read from
  bool m_captureLoaded = false;
  WavData m_captureFile;
  // Capture pins: which multiplexer selections route the S/PDIF input.
  endpoints::CaptureRouting m_routing;
};

}  // namespace orvi::sim
