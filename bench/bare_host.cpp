#include "bench/bare_host.h"

#include <mmsystem.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "asio/driver_object.h"
#include "asio/stream_table.h"
#include "common/rates.h"
#include "ks/ks_aud_filter.h"
#include "ks/ks_enum_filters.h"
#include "platform/device_api.h"
#include "platform/unique_handle.h"

namespace orvi::bench {

namespace {

// The driver's packet ring per pin, and how many of its packets it keeps with
// the device (it queues two before RUN and one more each period).
constexpr uint32_t kPackets = orvi::kPacketsPerPin;
constexpr uint32_t kQueued = 2;
static_assert((kPackets & (kPackets - 1)) == 0, "ring index by mask");
// How long the loop waits for a period's packets before it looks whether it
// is to end; a late period simply waits again.
constexpr DWORD kLookMs = 250;

// The device's filters, found and opened as the driver finds and opens them.
struct Device {
  std::unique_ptr<CKsAudRenFilter> render;
  std::unique_ptr<CKsAudCapFilter> capture;  // null when it has no capture sink pins

  bool Open() {
    HRESULT hr = S_OK;
    CKsEnumFilters filters(&hr);
    const GUID categories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
    if (FAILED(hr) || FAILED(filters.EnumFilters(categories, 2))) return false;
    for (CKsFilter* filter : filters.m_listFilters) {
      if (!orvi::MatchDevicePath(filter->m_szSymbolicLink, nullptr, nullptr)) continue;
      hr = S_OK;
      render.reset(new CKsAudRenFilter(filter->m_szSymbolicLink, filter->m_szFriendlyName, &hr));
      if (FAILED(hr) || FAILED(render->Instantiate()) || FAILED(render->EnumerateNodes()) ||
          FAILED(render->EnumeratePins())) {
        render.reset();
        continue;
      }
      hr = S_OK;
      capture.reset(new CKsAudCapFilter(filter->m_szSymbolicLink, filter->m_szFriendlyName, &hr));
      if (FAILED(hr) || FAILED(capture->Instantiate()) || FAILED(capture->EnumerateNodes()) ||
          FAILED(capture->EnumeratePins()) || capture->m_listCaptureSinkPins.IsEmpty()) {
        capture.reset();
      }
      return true;
    }
    return false;
  }
};

struct Packet {
  KSSTREAM_HEADER header;
  OVERLAPPED overlapped;
};

struct Pin {
  CKsAudPin* ks = nullptr;  // owned by its filter
  HANDLE handle = nullptr;
  ULONG ioctl = 0;
  bool capture = false;
  ULONG bytes = 0;  // one packet, one half of the host's buffer
  Packet packets[kPackets]{};
  orvi::UniqueHandle events[kPackets];
  std::vector<uint8_t> data;  // the packets' bytes
  std::vector<uint8_t> host;  // the host's two halves, interleaved as a packet
};

// The bare host's streaming: its pins (capture first, as the driver takes
// them), the wait list of each packet of the ring, and the measured window.
struct Loop {
  std::vector<std::unique_ptr<Pin>> pins;
  HANDLE waits[kPackets][MAXIMUM_WAIT_OBJECTS]{};
  DWORD waitCount = 0;
  long size = 0;
  Window window;
  std::atomic<bool> quit{false};
  std::atomic<uint64_t> wakes{0};  // returns from the loop's wait
  const char* failure = nullptr;  // why the loop ended early; written by the loop thread

  ~Loop() {
    // Closing stops a pin, which gives back what it held: only then may the
    // packets go.
    for (auto& pin : pins) pin->ks->ClosePin();
  }

  void SetStates(KSSTATE state) {
    for (auto& pin : pins) pin->ks->SetState(state);
  }

  bool Queue(Pin& pin, uint32_t j) {
    Packet& p = pin.packets[j];
    if (pin.capture) p.header.DataUsed = 0;
    if (dev::DeviceIoControl(pin.handle, pin.ioctl, nullptr, 0, &p.header, sizeof p.header, nullptr, &p.overlapped))
      return true;
    return GetLastError() == ERROR_IO_PENDING;
  }

  // As the driver starts a stream: ACQUIRE, PAUSE, two packets of silence
  // (and two to fill) per pin, a moment for them to arrive, RUN.
  bool Start() {
    SetStates(KSSTATE_ACQUIRE);
    SetStates(KSSTATE_PAUSE);
    for (uint32_t j = 0; j < kQueued; ++j) {
      for (auto& pin : pins) {
        if (!Queue(*pin, j)) return false;
      }
    }
    Sleep(10);
    SetStates(KSSTATE_RUN);
    return true;
  }

  // The whole per-period work. Period k takes packet k of the ring from every
  // pin and queues packet k + 2 in its place.
  void Stream() {
    for (uint64_t k = 0;; ++k) {
      const uint32_t j = static_cast<uint32_t>(k & (kPackets - 1));
      DWORD woke;
      while ((woke = WaitForMultipleObjects(waitCount, waits[j], TRUE, kLookMs)) == WAIT_TIMEOUT) {
        wakes.fetch_add(1, std::memory_order_relaxed);
        if (quit.load(std::memory_order_relaxed)) return;
      }
      wakes.fetch_add(1, std::memory_order_relaxed);
      if (woke >= WAIT_OBJECT_0 + waitCount) {
        failure = "waiting for packets failed";
        return;
      }
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      size_t index = 0;
      bool last = false;
      if (!window.Record(now.QuadPart, k * static_cast<uint64_t>(size), index, last)) return;
      const size_t half = static_cast<size_t>(k & 1);
      const uint32_t next = (j + kQueued) & (kPackets - 1);
      for (auto& p : pins) {
        Pin& pin = *p;
        uint8_t* host = pin.host.data() + half * pin.bytes;
        if (pin.capture) {
          const KSSTREAM_HEADER& h = pin.packets[j].header;
          std::memcpy(host, h.Data, std::min(h.DataUsed, pin.bytes));
        } else {
          // The host's work, as orvibench's host does it in the driver's
          // callback: the period's output filled, then sent.
          std::memset(host, static_cast<int>(index & 0x7F), pin.bytes);
          std::memcpy(pin.packets[next].header.Data, host, pin.bytes);
        }
        if (!Queue(pin, next)) {
          failure = "queueing a packet failed";
          return;
        }
      }
      window.Close(index, last);
      if (last || quit.load(std::memory_order_relaxed)) return;
    }
  }

  static DWORD WINAPI Main(void* self) {
    auto* loop = static_cast<Loop*>(self);
    if (loop->Start()) {
      loop->Stream();
    } else {
      loop->failure = "queueing the first packets failed";
    }
    loop->SetStates(KSSTATE_PAUSE);
    loop->SetStates(KSSTATE_ACQUIRE);
    loop->SetStates(KSSTATE_STOP);
    return 0;
  }
};

// Opens the pins of one direction as the driver's createBuffers does for a
// host that asks for its first `wanted` channels: the driver's table of pins
// and channels for the rate, each pin wide enough for its channels (or the
// next width it takes), at the driver's wave format. How many of the wanted
// channels its open pins carry.
long OpenDirection(Loop& loop, const KsList<CKsPin>& sinkPins, bool capture, uint32_t rate, uint32_t bits,
                   uint32_t frames, long wanted, std::vector<PinPlan>& opened) {
  auto table = std::make_unique<orvi::StreamTable>();
  orvi::BuildStreamTable(*table, rate, bits, sinkPins);
  const uint32_t channels = std::min(table->nChannels, static_cast<uint32_t>(std::max(wanted, 0L)));
  uint32_t needed[orvi::kMaxPinSlots] = {};  // each pin's width for the wanted channels; 0: not used
  for (uint32_t n = 0; n < channels; ++n) {
    const orvi::ChannelSlot& channel = table->channels[n];
    needed[channel.nPinSlot] = std::max(needed[channel.nPinSlot], channel.nIndexInPin + 1);
  }
  long served = 0;
  for (uint32_t k = 0; k < table->nPins; ++k) {
    const orvi::PinSlot& slot = table->pins[k];
    if (needed[k] == 0) continue;
    const uint32_t widest = std::min(std::max(slot.nMaxChannels, needed[k]), orvi::kMaxChannelSlots);
    for (uint32_t width = needed[k]; width <= widest; ++width) {
      const WAVEFORMATEXTENSIBLE format = orvi::StreamWaveFormat(width, rate, bits);
      if (FAILED(slot.pPin->SetFormat(&format.Format)) || FAILED(slot.pPin->Instantiate(FALSE)) ||
          FAILED(slot.pPin->Reset())) {
        slot.pPin->ClosePin();
        continue;
      }
      auto pin = std::make_unique<Pin>();
      pin->ks = slot.pPin;
      pin->handle = slot.pPin->m_handle;
      pin->capture = capture;
      pin->ioctl = capture ? IOCTL_KS_READ_STREAM : IOCTL_KS_WRITE_STREAM;
      pin->bytes = width * (bits / 8) * frames;
      loop.pins.push_back(std::move(pin));
      opened.push_back({capture, slot.pPin->GetId(), width, rate, bits, width * (bits / 8) * frames, kPackets});
      for (uint32_t n = 0; n < channels; ++n) served += table->channels[n].nPinSlot == k ? 1 : 0;
      break;
    }
  }
  return served;
}

// Each pin's packets as the driver lays them out: one header and OVERLAPPED
// per packet, its own auto-reset event, a render packet full, a capture packet
// empty. Then the wait list of each packet of the ring.
bool PreparePackets(Loop& loop) {
  for (auto& p : loop.pins) {
    Pin& pin = *p;
    pin.data.assign(size_t{kPackets} * pin.bytes, 0);
    pin.host.assign(size_t{2} * pin.bytes, 0);
    for (uint32_t j = 0; j < kPackets; ++j) {
      pin.events[j].reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
      if (!pin.events[j]) return false;
      KSSTREAM_HEADER& h = pin.packets[j].header;
      h.Size = sizeof(KSSTREAM_HEADER);
      h.PresentationTime.Numerator = 1;
      h.PresentationTime.Denominator = 1;
      h.FrameExtent = pin.bytes;
      h.Data = pin.data.data() + size_t{j} * pin.bytes;
      h.DataUsed = pin.capture ? 0 : pin.bytes;
      pin.packets[j].overlapped.hEvent = pin.events[j].get();
    }
  }
  loop.waitCount = static_cast<DWORD>(loop.pins.size());
  for (uint32_t j = 0; j < kPackets; ++j) {
    for (DWORD i = 0; i < loop.waitCount; ++i) loop.waits[j][i] = loop.pins[i]->events[j].get();
  }
  return true;
}

// Opens the run's pins in both directions into `loop`, the channels they carry
// in res.channels; false, and res.status says why, when none opened or they
// are not the driver's.
bool OpenPins(const Device& device, const BareHostRun& run, Loop& loop, std::vector<PinPlan>& opened, Result& res) {
  // At DSD rates the driver streams 32-bit containers of 32 DSD samples at
  // the PCM carrier rate.
  const uint32_t rate = run.c.dsd ? orvi::DsdCarrierRate(run.c.rate) : run.c.rate;
  const uint32_t bits = run.c.dsd ? 32 : run.bits;
  const uint32_t frames = static_cast<uint32_t>(run.c.dsd ? run.c.size / 32 : run.c.size);
  const long inputs =
      device.capture
          ? OpenDirection(loop, device.capture->m_listCaptureSinkPins, true, rate, bits, frames, run.inputs, opened)
          : 0;
  const long outputs =
      OpenDirection(loop, device.render->m_listRenderSinkPins, false, rate, bits, frames, run.outputs, opened);
  res.channels = std::to_string(outputs) + " out + " + std::to_string(inputs) + " in, " + std::to_string(bits) +
                 "-bit";
  if (run.sameAs && *run.sameAs != opened) {
    res.status = "pins differ from the driver's (driver: " + Describe(*run.sameAs) + "; bare host: " +
                 Describe(opened) + ")";
    return false;
  }
  if (loop.pins.empty() || loop.pins.size() > MAXIMUM_WAIT_OBJECTS) {
    res.status = "no pin opened";
    return false;
  }
  return true;
}

// The loop's thread, set up as the driver sets up its streaming thread; null
// when it cannot be created.
orvi::UniqueHandle StartLoopThread(Loop& loop) {
  orvi::UniqueHandle thread(CreateThread(nullptr, 0, &Loop::Main, &loop, CREATE_SUSPENDED, nullptr));
  if (!thread) return thread;
  DWORD_PTR processMask = 0;
  DWORD_PTR systemMask = 0;
  GetProcessAffinityMask(GetCurrentProcess(), &processMask, &systemMask);
  if (processMask) SetThreadAffinityMask(thread.get(), processMask);
  dev::SetThreadPriority(thread.get(), THREAD_PRIORITY_TIME_CRITICAL);
  SetThreadPriorityBoost(thread.get(), FALSE);
  ResumeThread(thread.get());
  return thread;
}

}  // namespace

std::string Describe(const std::vector<PinPlan>& pins) {
  std::string text;
  for (const PinPlan& p : pins) {
    if (!text.empty()) text += "; ";
    text += std::string(p.capture ? "capture" : "render") + " pin " + std::to_string(p.pinId) + ": " +
            std::to_string(p.channels) + " ch, " + std::to_string(p.rate) + " Hz, " + std::to_string(p.bits) +
            "-bit, " + std::to_string(p.packets) + " packets of " + std::to_string(p.packetBytes) + " bytes";
  }
  return text.empty() ? "none" : text;
}

Result RunBareHost(const BareHostRun& run, std::vector<PinPlan>& opened) {
  Result res;
  res.c = run.c;
  res.nominalUs = static_cast<double>(run.c.size) * 1e6 / run.c.rate;
  opened.clear();
  Device device;
  if (!device.Open()) {
    res.status = "no device";
    return res;
  }
  Loop loop;
  loop.size = run.c.size;
  if (!OpenPins(device, run, loop, opened, res)) return res;
  if (!PreparePackets(loop)) {
    res.status = "cannot create events";
    return res;
  }
  loop.window.Prepare(res.nominalUs, run.seconds);
  loop.window.wakesNow = [&loop] { return loop.wakes.load(std::memory_order_relaxed); };

  // The timer period raised as the driver keeps it while it has a device.
  orvi::UniqueTimerPeriod period = orvi::RaiseTimerPeriod(1);
  const ULONGLONG started = GetTickCount64();
  const orvi::UniqueHandle thread = StartLoopThread(loop);
  if (!thread) {
    res.status = "cannot create the thread";
    return res;
  }
  loop.window.Wait(run.missStops);
  loop.quit = true;
  WaitForSingleObject(thread.get(), INFINITE);
  res.ranSeconds = static_cast<double>(GetTickCount64() - started) / 1000;
  period.reset();
  WatchThread(0);
  if (loop.failure && loop.window.ended.load() == 0) res.status = loop.failure;
  Conclude(loop.window, run.qpcFrequency, res);
  return res;
}

}  // namespace orvi::bench
