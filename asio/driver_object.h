#pragma once
// CAsioSample: the driver object an ASIO host creates through COM and drives
// through IASIO. One per host that loaded the driver. It finds the device when
// it is created, opens its filters at init, answers the host's questions from
// per-rate stream tables, and moves audio between the host's buffers and the
// device's pins while running.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <type_traits>

#include "asio/asio_interface.h"
#include "asio/driver_settings.h"
#include "asio/mode_report_sender.h"
#include "asio/mode_reports.h"
#include "asio/sample_position.h"
#include "asio/status_block.h"
#include "asio/stream_engine.h"
#include "asio/stream_table.h"
#include "asio/unknown.h"
#include "common/device_ids.h"
#include "common/rates.h"
#include "ks/ks_aud_filter.h"
#include "platform/locks.h"
#include "platform/unique_handle.h"

namespace orvi {

// The USB devices the driver serves (vendor id, product id); the list ends with
// a vendor id of 0.
struct AcceptedDevice {
  USHORT wVendorId;
  USHORT wProductId;
};
inline constexpr AcceptedDevice kAcceptedDevices[] = {
    {kOrviVendorId, kFullSpeedProductId}, {kOrviVendorId, kHighSpeedProductId}, {0, 0}};

// Reads the ids from a device-interface path: it must name "VID_" and "PID_",
// each followed by four hexadecimal digits, and "MI_" (any case). True when it
// does and the pair is one of kAcceptedDevices.
bool MatchDevicePath(const char* path, USHORT* pwVendorId, USHORT* pwProductId);

// The highest bit depth of a depth mask (bit 1 = 16, bit 2 = 24, bit 3 = 32).
uint32_t HighestDepth(uint8_t depthMask);

class CAsioSample : public IASIO, public CUnknown, private StreamOwner {
 public:
  // `product` names the status block, the settings key and the fallback device
  // name; hosts always get the built-in one.
  CAsioSample(LPUNKNOWN pUnkOuter, REFCLSID clsid, const char* product = ORVI_PRODUCT);
  ~CAsioSample() override;

  // Finds the first accepted device among the KS audio render filters and
  // probes its bit depths. E_FAIL when there is none: the object is of no use
  // then and the class factory destroys it.
  HRESULT DiscoverDevice();

  // How often the stream's thread has returned from its wait (0 without
  // buffers): what a benchmark sets against the periods.
  uint64_t StreamWakes() const { return m_engine ? m_engine->Wakes() : 0; }

  // IUnknown: forwarded to the controlling unknown.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
  ULONG STDMETHODCALLTYPE AddRef() override;
  ULONG STDMETHODCALLTYPE Release() override;
  // IID_IUnknown and the class identifier give IASIO; anything else
  // E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

 protected:
  // A host's last release from a callback on the stream's own thread: the
  // stream ends there as disposeBuffers from a callback would, and the object
  // is destroyed on a thread of its own once the streaming thread has left
  // the callback (a destructor there would wait for itself).
  void Destroy() override;

 public:

  // IASIO. Every method runs through Enter: nothing thrown gets past it, and
  // a call that fails leaves a text for getErrorMessage, "call: what failed",
  // kept until the next call that fails (a success leaves it as it was).
  ASIOBool ASIOMETHODCALLTYPE init(void* sysHandle) override;
  void ASIOMETHODCALLTYPE getDriverName(char* name) override;
  long ASIOMETHODCALLTYPE getDriverVersion() override;
  void ASIOMETHODCALLTYPE getErrorMessage(char* string) override;
  ASIOError ASIOMETHODCALLTYPE start() override;
  ASIOError ASIOMETHODCALLTYPE stop() override;
  ASIOError ASIOMETHODCALLTYPE getChannels(long* numInputChannels, long* numOutputChannels) override;
  ASIOError ASIOMETHODCALLTYPE getLatencies(long* inputLatency, long* outputLatency) override;
  ASIOError ASIOMETHODCALLTYPE getBufferSize(long* minSize, long* maxSize, long* preferredSize,
                                            long* granularity) override;
  ASIOError ASIOMETHODCALLTYPE canSampleRate(ASIOSampleRate sampleRate) override;
  ASIOError ASIOMETHODCALLTYPE getSampleRate(ASIOSampleRate* sampleRate) override;
  ASIOError ASIOMETHODCALLTYPE setSampleRate(ASIOSampleRate sampleRate) override;
  ASIOError ASIOMETHODCALLTYPE getClockSources(ASIOClockSource* clocks, long* numSources) override;
  ASIOError ASIOMETHODCALLTYPE setClockSource(long reference) override;
  ASIOError ASIOMETHODCALLTYPE getSamplePosition(ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
  ASIOError ASIOMETHODCALLTYPE getChannelInfo(ASIOChannelInfo* info) override;
  ASIOError ASIOMETHODCALLTYPE createBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                            ASIOCallbacks* callbacks) override;
  ASIOError ASIOMETHODCALLTYPE disposeBuffers() override;
  ASIOError ASIOMETHODCALLTYPE controlPanel() override;
  ASIOError ASIOMETHODCALLTYPE future(long selector, void* opt) override;
  ASIOError ASIOMETHODCALLTYPE outputReady() override;

  // Instantiates the pin of `slot` (of the table for `rate`) with the
  // channel count createBuffers chose, or the next larger one the pin accepts
  // up to its maximum.
  HRESULT OpenPinWithFormat(StreamPin& pin, uint32_t rate);

  // DoP markers are looked for only where they can occur: 24- or 32-bit PCM
  // (not native DSD) at 176400 or 352800 Hz.
  bool RunsDopDetection() const override;
  // The outcome of one output channel's DoP test: the device hears of the
  // first detection, the status block of every change. Called where the
  // output is copied, on the streaming thread as a rule: the report to the
  // device is only queued, never waited for.
  void OnDopTested(bool detected) override;
  // Returns once every mode report decided so far has reached the device.
  void WaitForModeReports() { m_modeReports.Flush(); }

 private:
  // The longest text getErrorMessage hands out, with its terminator: ASIO
  // gives it a buffer of this size.
  static constexpr size_t kErrorMessageSize = 124;

  // Runs the body of the IASIO method `call`. Whatever it throws ends here:
  // the method then returns `outOfMemory` for std::bad_alloc, else `thrown`.
  template <typename Body>
  auto Enter(const char* call, Body&& body, ASIOError thrown = ASE_HWMalfunction,
             ASIOError outOfMemory = ASE_NoMemory) noexcept -> decltype(body()) {
    using Result = decltype(body());
    const auto failed = [&](const char* what, ASIOError code) {
      KeepError(call, what);
      return static_cast<Result>(code);
    };
    try {
      if constexpr (std::is_void_v<Result>) {
        body();
        if (m_szFailure[0]) KeepError(call, m_szFailure);
      } else {
        const Result result = body();
        if (m_szFailure[0]) KeepError(call, m_szFailure);
        return result;
      }
    } catch (const std::bad_alloc&) {
      return failed("out of memory", outOfMemory);
    } catch (const std::exception& e) {
      return failed(e.what(), thrown);
    } catch (...) {
      return failed("unexpected failure", thrown);
    }
  }
  // What the running call fails with: says why (printf-style) and returns
  // `result` for the call to return.
  ASIOError Fail(ASIOError result, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void KeepError(const char* call, const char* what);

  // Whether init opened the device and the current rate has channels: what
  // most calls need before they can answer. A device removed later still
  // counts; its pins fail instead.
  bool DeviceOpen() const { return Channels(kCapture) > 0 || Channels(kRender) > 0; }
  ASIOError NoDevice();
  // A device removed since init: pins do not open, nor run.
  ASIOError DeviceGone();
  // Whether the device's filter can still be opened.
  bool DevicePresent() const;
  // Whether another program has the device now: this object holds no pin
  // instance (in the tables of its buffers or of the current rate), and a pin
  // of the current rate has all its possible instances open. Such an object leaves the device's modes, the status block and the
  // saved settings to the program that streams.
  bool DeviceInUseElsewhere() const;
  ASIOError DeviceInUse();
  long Channels(StreamDirection direction) const {
    return m_pCurTable[direction] ? static_cast<long>(m_pCurTable[direction]->nTotalChannels) : 0;
  }

  // The bodies of the IASIO methods that take more than a few lines.
  ASIOBool Init();
  uint64_t LatencyFrames() const;
  // What getBufferSize answers, and the range createBuffers takes.
  struct OfferedSizes {
    long min, max, preferred, granularity;
  };
  OfferedSizes BufferSizes() const;
  ASIOError ClockSources(ASIOClockSource* clocks, long* numSources);
  ASIOError ChannelInfo(ASIOChannelInfo* info);
  ASIOError NoChannel(bool input, long channel);
  ASIOError CreateBuffers(ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize, ASIOCallbacks* callbacks);
  ASIOError CheckBufferRequest(const ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                               const ASIOCallbacks* callbacks);
  ASIOError DisposeBuffers();
  void EndEngine();
  ASIOError Start();
  ASIOError Stop();
  ASIOError CanRate(ASIOSampleRate sampleRate);
  ASIOError SetRate(ASIOSampleRate sampleRate);
  ASIOError Future(long selector, void* opt);
  ASIOError IoFormat(bool set, ASIOIoFormat* format);

  bool ProbeFilter(CKsFilter& filter);
  StreamTable* FindTable(StreamDirection direction, uint32_t rate);
  void BuildStreamTables(StreamDirection direction);
  HRESULT OpenFilters();
  uint32_t UsableRateMask() const;

  // What the stream engine asks of the object (StreamOwner).
  HRESULT OpenStreamPin(StreamPin& pin, uint32_t rate) override {
    return OpenPinWithFormat(pin, rate);
  }
  bool TakeResetRequest() override { return m_status.TakeResetRequest(); }
  bool TakeRateChange() override { return m_bRateChanged.exchange(false); }
  uint32_t CarrierRate() const override { return m_nCarrierRate; }

  void PublishState(uint32_t state);
  bool ShowRunningPanel();
  void SendModeReport(ModeReport report, bool on);

  CLSID m_clsid{};
  char m_szProduct[32]{};
  uint8_t m_bDepthMask = 0;
  char m_szSymbolicLink[MAX_PATH]{};
  char m_szDeviceName[MAX_PATH]{};
  USHORT m_wVendorId = 0;
  USHORT m_wProductId = 0;
  uint32_t m_nState = 0;
  KsPtr<CKsAudRenFilter> m_pRenderFilter;
  KsPtr<CKsAudCapFilter> m_pCaptureFilter;
  bool m_bHasCapture = false;
  uint32_t m_nBits = 0;
  uint32_t m_nBitsSetting = 0;
  uint32_t m_nCarrierRate = 0;
  uint32_t m_nAsioRate = 0;
  uint64_t m_llBufferDuration = 0;  // 100-ns units
  // Set by setSampleRate on the host's thread, taken by the streaming thread.
  std::atomic<bool> m_bRateChanged{false};
  uint32_t m_nMinBufferIndex = 0;
  StreamTable m_tables[kDirections][kRateTable.size()]{};
  StreamTable* m_pCurTable[kDirections]{};
  // The host's callbacks of its last createBuffers.
  ASIOCallbacks m_callbacks{};

  // The sample position, read by the host at any time, also with no stream.
  SamplePosition m_position;
  // The stream, from createBuffers to disposeBuffers. outputReady reaches it
  // from any thread holding m_engineLock shared; createBuffers and
  // disposeBuffers make and end it holding it exclusively.
  SRWLOCK m_engineLock = SRWLOCK_INIT;
  StreamEnginePtr m_engine;
  // One a host's callback ended on its own streaming thread: destroyed once
  // that thread has returned, from another.
  StreamEnginePtr m_retiredEngine;
  static DWORD WINAPI DestroyLaterProc(void* self);

  // The I/O format the host chose.
  uint32_t m_nIoFormat = 0;

  // The last failure's text for getErrorMessage, and the reason the running
  // call gave through Fail. Written only when a call fails, on whichever
  // thread made it.
  char m_szErrorMessage[kErrorMessageSize]{};
  char m_szFailure[kErrorMessageSize]{};

  CStatusBlock m_status;
  CDriverSettings m_settings;
  orvi::UniqueTimerPeriod m_timerPeriod;
  // Mode reports go to the device from the sender's thread, in the order they
  // are decided here. Started at init, ended at destruction after the reports
  // of the last stop and disposeBuffers.
  CModeReportSender m_modeReports;
  // Set by the thread that ran the DoP detection (the streaming thread) once
  // its DoP-on report was queued; taken by stop() on the host's thread, after
  // the stream has stopped.
  std::atomic<bool> m_bDopReported{false};
};

}  // namespace orvi
