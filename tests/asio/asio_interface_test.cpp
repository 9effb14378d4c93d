// Hosts call the driver through fixed virtual-table slots; a method declared out
// of order would be called for another. This checks each slot by number.
#include "asio/asio_interface.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace {

// Records which method a slot reached.
class SlotProbe : public IASIO {
 public:
  std::string called;
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return Hit("QueryInterface", E_NOINTERFACE); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Hit("AddRef", 1); }
  ULONG STDMETHODCALLTYPE Release() override { return Hit("Release", 1); }
  ASIOBool STDMETHODCALLTYPE init(void*) override { return Hit("init", ASIOTrue); }
  void STDMETHODCALLTYPE getDriverName(char*) override { called = "getDriverName"; }
  long STDMETHODCALLTYPE getDriverVersion() override { return Hit("getDriverVersion", 1); }
  void STDMETHODCALLTYPE getErrorMessage(char*) override { called = "getErrorMessage"; }
  ASIOError STDMETHODCALLTYPE start() override { return Hit("start"); }
  ASIOError STDMETHODCALLTYPE stop() override { return Hit("stop"); }
  ASIOError STDMETHODCALLTYPE getChannels(long*, long*) override { return Hit("getChannels"); }
  ASIOError STDMETHODCALLTYPE getLatencies(long*, long*) override { return Hit("getLatencies"); }
  ASIOError STDMETHODCALLTYPE getBufferSize(long*, long*, long*, long*) override { return Hit("getBufferSize"); }
  ASIOError STDMETHODCALLTYPE canSampleRate(ASIOSampleRate) override { return Hit("canSampleRate"); }
  ASIOError STDMETHODCALLTYPE getSampleRate(ASIOSampleRate*) override { return Hit("getSampleRate"); }
  ASIOError STDMETHODCALLTYPE setSampleRate(ASIOSampleRate) override { return Hit("setSampleRate"); }
  ASIOError STDMETHODCALLTYPE getClockSources(ASIOClockSource*, long*) override { return Hit("getClockSources"); }
  ASIOError STDMETHODCALLTYPE setClockSource(long) override { return Hit("setClockSource"); }
  ASIOError STDMETHODCALLTYPE getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override {
    return Hit("getSamplePosition");
  }
  ASIOError STDMETHODCALLTYPE getChannelInfo(ASIOChannelInfo*) override { return Hit("getChannelInfo"); }
  ASIOError STDMETHODCALLTYPE createBuffers(ASIOBufferInfo*, long, long, ASIOCallbacks*) override {
    return Hit("createBuffers");
  }
  ASIOError STDMETHODCALLTYPE disposeBuffers() override { return Hit("disposeBuffers"); }
  ASIOError STDMETHODCALLTYPE controlPanel() override { return Hit("controlPanel"); }
  ASIOError STDMETHODCALLTYPE future(long, void*) override { return Hit("future"); }
  ASIOError STDMETHODCALLTYPE outputReady() override { return Hit("outputReady"); }

 private:
  template <typename T = ASIOError>
  T Hit(const char* name, T result = ASE_OK) {
    called = name;
    return result;
  }
};

// Calls slot `n` of the object's virtual table the way a host would.
template <typename Fn, typename... Args>
void CallSlot(IASIO* object, int n, Args... args) {
  auto table = *reinterpret_cast<void***>(object);
  reinterpret_cast<Fn>(table[n])(object, args...);
}

// A caller of a slot with the signature `R(IASIO*, Args...)` and these arguments.
template <typename R, typename... Args>
std::function<void(IASIO*, int)> Slot(Args... args) {
  return [=](IASIO* object, int n) { CallSlot<R(STDMETHODCALLTYPE*)(IASIO*, Args...)>(object, n, args...); };
}

TEST(AsioInterface, EachMethodSitsInItsSlot) {
  ASIOSamples samples{};
  ASIOTimeStamp stamp{};
  ASIOClockSource clocks[1]{};
  long count = 1;
  ASIOChannelInfo info{};
  char text[128] = {};
  void* object = nullptr;
  const struct {
    int slot;
    const char* name;
    std::function<void(IASIO*, int)> call;
  } kSlots[] = {
      {0, "QueryInterface", Slot<HRESULT>(&IID_IUnknown, &object)},
      {1, "AddRef", Slot<ULONG>()},
      {2, "Release", Slot<ULONG>()},
      {3, "init", Slot<ASIOBool>(static_cast<void*>(nullptr))},
      {4, "getDriverName", Slot<void>(text)},
      {5, "getDriverVersion", Slot<long>()},
      {6, "getErrorMessage", Slot<void>(text)},
      {7, "start", Slot<ASIOError>()},
      {8, "stop", Slot<ASIOError>()},
      {9, "getChannels", Slot<ASIOError>(&count, &count)},
      {10, "getLatencies", Slot<ASIOError>(&count, &count)},
      {11, "getBufferSize", Slot<ASIOError>(&count, &count, &count, &count)},
      {12, "canSampleRate", Slot<ASIOError>(44100.0)},
      {13, "getSampleRate", Slot<ASIOError>(static_cast<ASIOSampleRate*>(nullptr))},
      {14, "setSampleRate", Slot<ASIOError>(44100.0)},
      {15, "getClockSources", Slot<ASIOError>(clocks, &count)},
      {16, "setClockSource", Slot<ASIOError>(0L)},
      {17, "getSamplePosition", Slot<ASIOError>(&samples, &stamp)},
      {18, "getChannelInfo", Slot<ASIOError>(&info)},
      {19, "createBuffers",
       Slot<ASIOError>(static_cast<ASIOBufferInfo*>(nullptr), 0L, 0L, static_cast<ASIOCallbacks*>(nullptr))},
      {20, "disposeBuffers", Slot<ASIOError>()},
      {21, "controlPanel", Slot<ASIOError>()},
      {22, "future", Slot<ASIOError>(static_cast<long>(kAsioCanTimeInfo), static_cast<void*>(nullptr))},
      {23, "outputReady", Slot<ASIOError>()},
  };
  // Three of IUnknown and the 21 of IASIO, each once.
  static_assert(sizeof kSlots / sizeof kSlots[0] == 24);
  SlotProbe probe;
  for (const auto& s : kSlots) {
    SCOPED_TRACE(testing::Message() << "slot " << s.slot);
    probe.called.clear();
    s.call(&probe, s.slot);
    EXPECT_EQ(probe.called, s.name);
  }
}

}  // namespace
