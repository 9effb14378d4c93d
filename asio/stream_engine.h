#pragma once
// CStreamEngine: one stream's life, from createBuffers to disposeBuffers. It
// owns what only a stream needs: the host's buffer halves, each open pin's
// ring of eight packets, the events and the two threads (a time-critical
// streaming thread that keeps two packets per pin queued with the device and
// calls the host's buffer switch when a period has completed in every
// direction, and a watchdog that asks the host to reset when the device stops
// completing packets), and, while it runs, the run state. Its destructor
// gives all of it back, threads first, on every path, also after a creation
// that failed half-way.
//
// The tables it streams through are the driver object's (those of the rate
// the buffers were made for), read only: what the stream makes of their pins
// and channels (open pins, packets, the host's halves) lives in the engine's
// own sides and goes with it.
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "asio/asio_interface.h"
#include "asio/module.h"
#include "asio/sample_position.h"
#include "asio/stream_table.h"
#include "platform/unique_handle.h"

namespace orvi {

// Whether a KS request failed because the device is no longer there. A
// request to a pin of a removed device fails with STATUS_DEVICE_NOT_CONNECTED,
// which reaches Win32 as ERROR_NOT_READY; KsCreatePin says
// ERROR_DEVICE_NOT_CONNECTED.
inline bool IsDeviceGone(HRESULT hr) {
  for (DWORD error : {ERROR_DEVICE_NOT_CONNECTED, ERROR_NOT_READY, ERROR_DEV_NOT_EXIST, ERROR_DEVICE_REMOVED}) {
    if (hr == HRESULT_FROM_WIN32(error)) return true;
  }
  return false;
}

// What createBuffers and start say of a device another program holds, and of
// one that is gone.
inline constexpr char kDeviceInUseText[] = "the device is in use by another program";
inline constexpr char kDeviceGoneText[] = "the device was removed";

// Packets queued before the pins run: the device plays this many buffers of
// silence first, and captured audio reaches the host from the switch after.
inline constexpr uint32_t kPrerollPackets = 2;

// A block of the module's heap, given back when its owner goes.
struct ModuleFreer {
  void operator()(void* p) const noexcept { ModuleFree(p); }
};
using ModuleBlock = std::unique_ptr<void, ModuleFreer>;

// One KS stream packet: the header, then the OVERLAPPED its request uses.
struct StreamPacket {
  KSSTREAM_HEADER header;
  OVERLAPPED overlapped;
};

// What a stream makes of one pin of its table.
struct StreamPin {
  CKsAudPin* pPin = nullptr;   // the table's (its filter owns it); null: the stream does not use it
  uint32_t nMaxChannels = 0;   // the table's
  uint32_t nOpenChannels = 0;  // the frame's width: the host's channels, or the next width the pin took
  bool bOpen = false;          // instantiated with a format
  uint32_t dwQueuedMask = 0;   // packets with the device (queued, not yet taken as complete)
  StreamPacket packets[kPacketsPerPin]{};
  ModuleBlock data[kPacketsPerPin];     // the packets' bytes
  UniqueHandle events[kPacketsPerPin];  // the packets' events, one each
};

// A channel the host asked for: its pin, and its two halves (its place in
// the pin's frame is the table's).
struct StreamChannel {
  StreamPin* pPin = nullptr;  // null: not asked for
  uint32_t nFrames = 0;
  ModuleBlock halves[2];
};

// One direction of a stream.
struct StreamSide {
  const StreamTable* table = nullptr;
  StreamPin pins[kMaxPinSlots];
  uint32_t dwOpenPinMask = 0;
  StreamChannel channels[kMaxChannelSlots];
};

// What the engine asks of the driver object that made it. Called on the
// streaming thread (all but OpenPin, which createBuffers calls on the host's)
// and, for the DoP test, on whichever thread copies the output.
class StreamOwner {
 public:
  // Instantiates `pin` at `rate`, as CAsioSample::OpenPinWithFormat.
  virtual HRESULT OpenStreamPin(StreamPin& pin, uint32_t rate) = 0;
  // The panel asked for a reset: the host is told once.
  virtual bool TakeResetRequest() = 0;
  // A rate set since the last look; the rate the stream runs at.
  virtual bool TakeRateChange() = 0;
  virtual uint32_t CarrierRate() const = 0;
  // DoP markers are looked for in the output the host hands over.
  virtual bool RunsDopDetection() const = 0;
  virtual void OnDopTested(bool detected) = 0;

 protected:
  ~StreamOwner() = default;
};

// What createBuffers asked for, checked by the driver object: every channel
// one the device has, each once.
struct StreamRequest {
  ASIOBufferInfo* infos;
  long count;
  long bufferSize;  // in the host's unit: DSD samples at DSD rates
  bool dsd;
  uint32_t bits;    // container bits of the packets (32 for DSD)
  ASIOCallbacks callbacks;
};

// Why an engine could not be made: the code createBuffers returns and the text
// getErrorMessage gives.
struct StreamRefusal {
  ASIOError code = ASE_OK;
  char text[124] = {};
};

class CStreamEngine;
using StreamEnginePtr = std::unique_ptr<CStreamEngine>;

class CStreamEngine {
 public:
  // Every allocation of the driver comes from its module's heap.
  static void* operator new(size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // The halves (written into the host's array), the packets, the pins, the
  // events and the threads; null with `refusal` filled when any of it fails,
  // and everything made so far given back.
  static StreamEnginePtr Create(StreamOwner& owner, SamplePosition& position, const StreamTable& render,
                                const StreamTable& capture, const StreamRequest& request, StreamRefusal& refusal);
  ~CStreamEngine();
  CStreamEngine(const CStreamEngine&) = delete;
  CStreamEngine& operator=(const CStreamEngine&) = delete;

  // Runs the stream: S_OK, or why the pins did not run. From a host's
  // callback on the streaming thread it starts there instead of waiting for
  // itself.
  HRESULT Start();
  void Stop();
  // outputReady: the host's half of the current switch into its packet, while
  // the stream runs.
  void OutputReady();
  // disposeBuffers from a host's callback on the streaming thread: the pins
  // come down and close and the buffers go now; the thread ends once the
  // callback has returned, and the engine is destroyed afterwards from
  // another thread.
  void EndFromCallback();

  bool OnStreamThread() const;
  // How often the streaming thread has returned from its wait: once a period
  // while it streams, and for each request of the host or the watchdog.
  uint64_t Wakes() const { return m_llWakes.load(std::memory_order_relaxed); }
  // The host's buffer size, in its unit.
  uint32_t BufferFrames() const { return m_nBufferFrames; }
  // Whether any pin of the stream is open (until its buffers are released).
  bool HoldsOpenPins() const;
  // Whether channel `channel` of `table` is one the host asked for, on an
  // open pin; false for a table the stream does not run on.
  bool ChannelActive(const StreamTable& table, uint32_t channel) const;

 private:
  CStreamEngine(StreamOwner& owner, SamplePosition& position, const StreamTable& render, const StreamTable& capture,
                const StreamRequest& request);

  // createBuffers' share.
  ASIOError Prepare(const StreamRequest& request, StreamRefusal& refusal);
  ASIOError PrepareDirection(StreamDirection direction, const StreamRequest& request, StreamRefusal& refusal);
  void ReleaseDirection(StreamSide& side);
  void ReleaseBuffers();
  bool CreateEvents();
  bool StartThreads();
  void StopWatchdog();
  void StopThreads();
  void AskHostSupport();

  // The streaming thread.
  static DWORD WINAPI StreamThreadProc(void* self);
  static DWORD WINAPI WatchdogThreadProc(void* self);
  void StreamLoop();
  void OnStartEvent();
  void OnStopEvent();
  void OnWatchdog();
  void Request(uint32_t request);
  DWORD PeriodWaits(HANDLE* waits) const;
  void OnPeriodPackets();
  void StartStream();
  void StopStream();
  void DrainPackets();
  void ResetPacketEvents();
  void TakeCompletions(StreamDirection direction);
  HRESULT SetOpenPinsState(KSSTATE state);
  void BringPinsDown(uint32_t streamState);
  void ArmWatchdog();
  void DisarmWatchdog();
  void Period(uint32_t parity);
  void QueuePackets(StreamDirection direction, uint32_t packet);
  void BufferSwitch(uint32_t parity);
  bool ClaimOutput(uint64_t period);
  void CopyOut(uint64_t period);
  void CopyIn(uint32_t packet, uint32_t half);

  StreamOwner& m_owner;
  SamplePosition& m_position;
  StreamSide m_sides[kDirections];
  const ASIOCallbacks m_callbacks;
  const uint32_t m_nBits;
  const uint32_t m_nBufferFrames;
  bool m_bHostTimeInfo = false;

  // The watchdog's quit event, the acknowledge of start and stop, and the
  // event that wakes the watchdog when it is armed (the packets' events are
  // their pins').
  UniqueHandle m_hWatchdogQuitEvent, m_hAckEvent, m_hWatchdogWake;
  // When the watchdog was last armed (GetTickCount64), 0 while it is not: it
  // fires two seconds after. Re-arming it at every period is a store, not a
  // call to the system.
  std::atomic<uint64_t> m_llWatchdogArmedAt{0};
  UniqueHandle m_hStreamThread, m_hWatchdogThread;
  std::atomic<DWORD> m_dwStreamThreadId{0};
  // kRequest... bits the streaming thread has yet to take (Request).
  std::atomic<uint32_t> m_requests{0};
  // The streaming thread's returns from its wait.
  std::atomic<uint64_t> m_llWakes{0};
  bool m_bBuffersReleased = false;

  // The streaming thread's own state. Only that thread touches it, also when a
  // host calls start or stop from a callback it runs.
  uint32_t m_nStreamState = 0;
  uint32_t m_nStreamEpoch = 0;  // changes at every start and stop of the stream
  uint32_t m_dwDirectionsInPlay = 0;
  // What one run of the stream counts, from its start: made new at every start.
  struct RunState {
    uint32_t directionsDone[2] = {0, 0};       // per parity: directions that completed the period
    uint64_t completed[kDirections] = {0, 0};  // packets taken as complete, in ring order
    uint64_t frameCounter = 0;
    uint64_t periodTime = 0;  // nanoseconds, millisecond resolution
    uint64_t switches = 0;
  } m_run;

  // Whether outputReady may copy now: set by the streaming thread when the
  // pins run, cleared by every stop of the stream and by Stop.
  std::atomic<bool> m_bCopyOut{false};
  // The last switch whose output half was copied, plus one (ClaimOutput).
  std::atomic<uint64_t> m_llOutputClaim{0};
  // What the streaming thread's last start of the stream found, read by the
  // host's thread after the acknowledge.
  std::atomic<HRESULT> m_hrStart{S_OK};
};

}  // namespace orvi
