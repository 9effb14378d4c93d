#include "bench/driver_run.h"

#include <algorithm>
#include <cstring>

#include "asio/class_factory.h"
#include "asio/driver_object.h"
#include "bench/test_pattern.h"
#include "host/host_callbacks.h"
#include "platform/com_ptr.h"
#include "sim/device_model.h"
#include "sim/pin_instance.h"

namespace orvi::bench {

namespace {

using orvi::CAsioSample;

// --- the host ---

// What the host's callback needs during one streaming run. Everything it
// touches is sized before the stream starts, so the host itself never
// allocates on the streaming thread.
struct Host final : orvi::host::AsioHost {
  CAsioSample* driver = nullptr;
  std::vector<ASIOBufferInfo> infos;
  size_t halfBytes = 0;
  long size = 0;  // samples per half
  Window window;
  // The long run's looped test pattern: the stream frames played so far, and
  // whether the outputs play the pattern (every switch, the window's or not).
  bool playPattern = false;
  uint64_t patternFrames = 0;

 protected:
  void OnBufferSwitch(long index, const ASIOTime* time) override {
    if (playPattern) {
      for (const ASIOBufferInfo& info : infos) {
        if (!info.isInput)
          TestPattern::Fill(static_cast<int32_t*>(info.buffers[index]), static_cast<size_t>(size), patternFrames,
                            static_cast<uint32_t>(info.channelNum));
      }
      patternFrames += static_cast<uint64_t>(size);
    }
    uint64_t position = 0;
    if (time) {
      position = AsioValue(time->timeInfo.samplePosition);
    } else {
      ASIOSamples pos{};
      driver->getSamplePosition(&pos, nullptr);
      position = AsioValue(pos);
    }
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    size_t k = 0;
    bool last = false;
    if (!window.Record(now.QuadPart, position, k, last)) return;
    // The host's work: fill the output halves and say so.
    for (const ASIOBufferInfo& info : infos) {
      if (!info.isInput && !playPattern) std::memset(info.buffers[index], static_cast<int>(k & 0x7F), halfBytes);
    }
    driver->outputReady();
    window.Close(k, last);
  }
};

// A fresh driver object, initialized, at the case's rate; null, and res.status
// says why, when a step fails.
orvi::ComPtr<CAsioSample> OpenDriver(const Bench& b, const Case& c, Result& res) {
  orvi::ComPtr<CAsioSample> driver;
  IASIO* asio = nullptr;
  const HRESULT found = orvi::CreateDriverObject(b.clsid, b.product.c_str(), b.clsid, reinterpret_cast<void**>(&asio));
  driver.reset(static_cast<CAsioSample*>(asio));
  if (FAILED(found)) {
    res.status = "no device";
    return {};
  }
  if (driver->init(nullptr) != ASIOTrue) {
    res.status = "init failed";
    return {};
  }
  if (driver->setSampleRate(c.rate) != ASE_OK) {
    res.status = "setSampleRate failed";
    return {};
  }
  return driver;
}

// Sample types are asked for as a host does; at DSD rates this is what gives
// 32-bit containers.
void AskSampleTypes(CAsioSample& driver, long inputs, long outputs) {
  for (long i = 0; i < inputs + outputs; ++i) {
    ASIOChannelInfo info{};
    info.channel = i < inputs ? i : i - inputs;
    info.isInput = i < inputs ? ASIOTrue : ASIOFalse;
    driver.getChannelInfo(&info);
  }
}

// `out` outputs and `in` inputs; the outputs alone when the inputs are refused.
// res.channels says which; false, and res.status says why, when none are taken.
bool CreateBuffers(Host& host, const Case& c, long in, long out, Result& res) {
  CAsioSample& driver = *host.driver;
  auto channels = [&](long ins) {
    host.infos.clear();
    for (long i = 0; i < out; ++i) host.infos.push_back(ASIOBufferInfo{ASIOFalse, i, {}});
    for (long i = 0; i < ins; ++i) host.infos.push_back(ASIOBufferInfo{ASIOTrue, i, {}});
    return driver.createBuffers(host.infos.data(), static_cast<long>(host.infos.size()), c.size,
                                orvi::host::AsioHost::Callbacks());
  };
  ASIOError created = channels(in);
  res.channels = std::to_string(out) + " out + " + std::to_string(in) + " in";
  if (created != ASE_OK && in > 0) {
    created = channels(0);
    res.channels = std::to_string(out) + " out (inputs refused)";
  }
  if (created != ASE_OK) {
    res.status = "createBuffers failed (" + std::to_string(created) + ")";
    return false;
  }
  return true;
}

}  // namespace

std::vector<PinPlan> DevicePins() {
  std::vector<PinPlan> pins;
  const std::shared_ptr<orvi::sim::DeviceModel> model = orvi::sim::DeviceModel::Current();
  if (!model) return pins;
  for (const orvi::sim::OpenPin& p : model->Streams().OpenPins()) {
    pins.push_back({!p.render, p.pinId, p.format.channels, p.format.rate, p.format.bits, p.packetBytes,
                    orvi::kPacketsPerPin});
  }
  return pins;
}

Result RunCase(const Bench& b, const Case& c, double seconds, bool missStops, std::vector<PinPlan>& pins,
               uint64_t* patternFrames) {
  Result res;
  res.c = c;
  res.nominalUs = static_cast<double>(c.size) * 1e6 / c.rate;
  pins.clear();
  const orvi::ComPtr<CAsioSample> driver = OpenDriver(b, c, res);
  if (!driver) return res;
  long inputs = 0, outputs = 0;
  driver->getChannels(&inputs, &outputs);
  AskSampleTypes(*driver.get(), inputs, outputs);
  Host host;
  host.driver = driver.get();
  orvi::host::CurrentHost current(host);
  if (!CreateBuffers(host, c, std::min(inputs, 2L), std::min(outputs, 2L), res)) return res;
  pins = DevicePins();
  const uint32_t bits = pins.empty() ? 0 : pins.front().bits;
  res.channels += ", " + std::to_string(bits) + "-bit";
  host.halfBytes = c.dsd ? static_cast<size_t>(c.size) / 8 : static_cast<size_t>(c.size) * (bits / 8);
  host.size = c.size;
  if (patternFrames) {
    if (c.dsd || bits != 32) {
      res.status = "the test pattern needs 32-bit PCM";
      driver->disposeBuffers();
      return res;
    }
    host.playPattern = true;
  }

  host.window.Prepare(res.nominalUs, seconds);
  CAsioSample* const counted = driver.get();
  host.window.wakesNow = [counted] { return counted->StreamWakes(); };
  const ULONGLONG started = GetTickCount64();
  if (driver->start() != ASE_OK) {
    res.status = "start failed";
  } else {
    host.window.Wait(missStops);
    driver->stop();
  }
  res.ranSeconds = static_cast<double>(GetTickCount64() - started) / 1000;
  pins = DevicePins();
  driver->disposeBuffers();  // the streaming thread is gone after this
  WatchThread(0);
  host.Detach();
  Conclude(host.window, b.qpcFrequency, res);
  if (patternFrames) *patternFrames = host.patternFrames;
  return res;
}


}  // namespace orvi::bench
