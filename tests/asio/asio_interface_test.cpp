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
  // Cleared by the test before each call and set by the method that runs, so it names the one the
  // slot led to.
  std::string called;
  // The overrides ignore their arguments and only leave their names, which is why the test can
  // pass null pointers and throwaway values.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return Hit("QueryInterface", E_NOINTERFACE); }
  ULONG STDMETHODCALLTYPE AddRef() override { return Hit("AddRef", 1); }
  // The probe is a local variable of the test, so Release must not delete it; the later slots are
  // called on the same object.
  ULONG STDMETHODCALLTYPE Release() override { return Hit("Release", 1); }
  ASIOBool ASIOMETHODCALLTYPE init(void*) override { return Hit("init", ASIOTrue); }
  // A void method has no result to pass through Hit, so it stores its name directly.
  void ASIOMETHODCALLTYPE getDriverName(char*) override { called = "getDriverName"; }
  long ASIOMETHODCALLTYPE getDriverVersion() override { return Hit("getDriverVersion", 1); }
  void ASIOMETHODCALLTYPE getErrorMessage(char*) override { called = "getErrorMessage"; }
  ASIOError ASIOMETHODCALLTYPE start() override { return Hit("start"); }
  ASIOError ASIOMETHODCALLTYPE stop() override { return Hit("stop"); }
  ASIOError ASIOMETHODCALLTYPE getChannels(long*, long*) override { return Hit("getChannels"); }
  ASIOError ASIOMETHODCALLTYPE getLatencies(long*, long*) override { return Hit("getLatencies"); }
  ASIOError ASIOMETHODCALLTYPE getBufferSize(long*, long*, long*, long*) override { return Hit("getBufferSize"); }
  ASIOError ASIOMETHODCALLTYPE canSampleRate(ASIOSampleRate) override { return Hit("canSampleRate"); }
  ASIOError ASIOMETHODCALLTYPE getSampleRate(ASIOSampleRate*) override { return Hit("getSampleRate"); }
  ASIOError ASIOMETHODCALLTYPE setSampleRate(ASIOSampleRate) override { return Hit("setSampleRate"); }
  ASIOError ASIOMETHODCALLTYPE getClockSources(ASIOClockSource*, long*) override { return Hit("getClockSources"); }
  ASIOError ASIOMETHODCALLTYPE setClockSource(long) override { return Hit("setClockSource"); }
  ASIOError ASIOMETHODCALLTYPE getSamplePosition(ASIOSamples*, ASIOTimeStamp*) override {
    return Hit("getSamplePosition");
  }
  ASIOError ASIOMETHODCALLTYPE getChannelInfo(ASIOChannelInfo*) override { return Hit("getChannelInfo"); }
  ASIOError ASIOMETHODCALLTYPE createBuffers(ASIOBufferInfo*, long, long, ASIOCallbacks*) override {
    return Hit("createBuffers");
  }
  ASIOError ASIOMETHODCALLTYPE disposeBuffers() override { return Hit("disposeBuffers"); }
  ASIOError ASIOMETHODCALLTYPE controlPanel() override { return Hit("controlPanel"); }
  ASIOError ASIOMETHODCALLTYPE future(long, void*) override { return Hit("future"); }
  ASIOError ASIOMETHODCALLTYPE outputReady() override { return Hit("outputReady"); }

 private:
  // The default for T is needed because a default function argument takes no part in deduction:
  // Hit("start") gives an ASIOError of ASE_OK. With a result given, T comes from it, as in
  // Hit("AddRef", 1), where an int is converted to ULONG on return.
  template <typename T = ASIOError>
  T Hit(const char* name, T result = ASE_OK) {
    called = name;
    return result;
  }
};

// The object's first pointer leads to its table of methods, which is read here as an array.
// Calling by number goes around the declarations; a call by name would follow a wrong order
// without anyone noticing.
void** Table(IASIO* object) { return *reinterpret_cast<void***>(object); }

// A caller of slot `n` with IASIO's convention and the signature
// `R(IASIO*, Args...)`, with these arguments. (GCC applies thiscall to a plain
// function pointer, `this` being its first argument, and says so under
// -Wpedantic.) IUnknown's stdcall slots are called from plain lambdas: within
// a template, GCC takes two pointer types that differ only in their calling
// convention for one.
#pragma GCC diagnostic ignored "-Wattributes"
template <typename R, typename... Args>
std::function<void(IASIO*, int)> Slot(Args... args) {
  // The arguments are copied into the closure. For pointers that means only the address, so what
  // they point to must outlive the call.
  return [=](IASIO* object, int n) {
    // R and Args must match the real method. With 32-bit thiscall the callee removes the arguments
    // from the stack, so a wrong list could upset the stack even though the right method was
    // reached.
    reinterpret_cast<R(ASIOMETHODCALLTYPE*)(IASIO*, Args...)>(Table(object)[n])(object, args...);
  };
}

TEST(AsioInterface, EachMethodSitsInItsSlot) {
  // Storage for the pointer arguments, declared ahead of the table because its entries take these
  // addresses.
  ASIOSamples samples{};
  ASIOTimeStamp stamp{};
  ASIOClockSource clocks[1]{};
  long count = 1;
  ASIOChannelInfo info{};
  char text[128] = {};
  void* object = nullptr;
  // Slot numbers are written out instead of taken from the position in this list, so they state
  // the binary layout independently of the order of entries. A change to the interface has to be
  // made here by hand.
  const struct {
    int slot;
    const char* name;
    std::function<void(IASIO*, int)> call;
  } kSlots[] = {
      {0, "QueryInterface",
       [&](IASIO* o, int n) {
         // The REFIID parameter is a reference, which Slot could not express: it deduces its
         // argument types by value and would pass the GUID itself.
         reinterpret_cast<HRESULT(STDMETHODCALLTYPE*)(IASIO*, REFIID, void**)>(Table(o)[n])(o, IID_IUnknown, &object);
       }},
      {1, "AddRef", [](IASIO* o, int n) { reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(IASIO*)>(Table(o)[n])(o); }},
      {2, "Release", [](IASIO* o, int n) { reinterpret_cast<ULONG(STDMETHODCALLTYPE*)(IASIO*)>(Table(o)[n])(o); }},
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
    // All slots share one expectation below, so a failure needs the number to tell which of them
    // it was.
    SCOPED_TRACE(testing::Message() << "slot " << s.slot);
    // Otherwise a call that recorded nothing would be compared with the name left by the slot
    // before it.
    probe.called.clear();
    s.call(&probe, s.slot);
    // If start and stop were declared the other way round, slot 7 would reach stop and this would
    // compare "stop" with "start". EXPECT rather than ASSERT lets the remaining slots be checked
    // too, so one run shows how far a shift extends.
    EXPECT_EQ(probe.called, s.name);
  }
}

}  // namespace
