// The built driver DLL as COM loads it: its exports, its version resource, its
// class factory and the driver objects the factory makes.
#include <windows.h>
#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asio/asio_interface.h"
#include "sim/lab_state.h"

namespace orvi {
namespace {

using GetClassObjectFn = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, void**);
using CanUnloadNowFn = HRESULT(STDAPICALLTYPE*)();

// An arbitrary identifier that stands for the driver's class. The tests also pass it as the
// interface identifier when they create a driver object.
constexpr GUID kSomeClass = {0x6b2e4c1d, 0x0f3a, 0x4d5e, {0x9a, 0x8b, 0x7c, 0x6d, 0x5e, 0x4f, 0x3a, 0x2b}};

class DriverDllTest : public testing::Test {
 protected:
  void SetUp() override {
    // Each test starts with no device plugged in; those that need one plug it themselves.
    sim::Lab::Reset();
    module = LoadLibraryA(ORVI_DRIVER_DLL);
    ASSERT_NE(module, nullptr) << ORVI_DRIVER_DLL << " (error " << GetLastError() << ")";
    // The step through void* keeps GCC from warning about a cast between unrelated function types.
    getClassObject = reinterpret_cast<GetClassObjectFn>(
        reinterpret_cast<void*>(GetProcAddress(module, "DllGetClassObject")));
    canUnloadNow =
        reinterpret_cast<CanUnloadNowFn>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
    ASSERT_NE(getClassObject, nullptr);
    ASSERT_NE(canUnloadNow, nullptr);
  }
  // This also runs when SetUp stopped at a failed assertion, so the module and the function
  // pointers may still be null.
  void TearDown() override {
    // Objects a failed test left would run code of an unloaded DLL.
    if (module && canUnloadNow && canUnloadNow() == S_OK) FreeLibrary(module);
    sim::Lab::Reset();
  }

  // Returns a reference the caller must release. The checks here do not end the test, because a
  // fatal assertion needs a function returning void, so callers assert on the pointer themselves.
  IClassFactory* Factory(REFCLSID clsid = kSomeClass) {
    void* p = nullptr;
    EXPECT_EQ(getClassObject(clsid, IID_IClassFactory, &p), S_OK);
    EXPECT_NE(p, nullptr);
    return static_cast<IClassFactory*>(p);
  }

  HMODULE module = nullptr;
  GetClassObjectFn getClassObject = nullptr;
  CanUnloadNowFn canUnloadNow = nullptr;
};

// Names the module exports, from its export directory.
std::vector<std::string> ExportedNames(HMODULE module) {
  // A module handle from LoadLibrary is the address the image is mapped at, so the relative
  // addresses in its headers can be added to it directly, without going through the section table.
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  std::vector<std::string> names;
  // Without this return, a module with no exports would have its own DOS header read as an export
  // directory.
  if (dir.VirtualAddress == 0) return names;
  const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
  const auto* nameRvas = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
  for (DWORD i = 0; i < exports->NumberOfNames; ++i)
    names.emplace_back(reinterpret_cast<const char*>(base + nameRvas[i]));
  std::sort(names.begin(), names.end());
  // A function exported by ordinal alone is counted among the functions but has no name to list.
  // The extra entry makes the comparison with the expected names fail.
  if (exports->NumberOfFunctions != exports->NumberOfNames) names.emplace_back("(exports by ordinal only)");
  return names;
}

TEST_F(DriverDllTest, ExportsTheEntryPointsOnly) {
  EXPECT_EQ(ExportedNames(module), (std::vector<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllMain",
                                                             "DllRegisterServer", "DllUnregisterServer"}));
}

TEST(DriverDllVersion, ResourceNamesTheProductAndVersion) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(ORVI_DRIVER_DLL, &ignored);
  // A size of zero means that the file could not be read or has no version resource.
  ASSERT_NE(size, 0u) << ORVI_DRIVER_DLL;
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoA(ORVI_DRIVER_DLL, 0, size, info.data()));

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  // The pointers VerQueryValue hands out lead into `info`: nothing is freed, and `info` has to
  // outlive them.
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
  ASSERT_GE(length, sizeof *fixed);
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // MAKELONG takes the low word first, so this is 0x00010007, major 1 and minor 7. With the low
  // half below, 123 and 1, the version reads 1.7.123.1.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(7, 1));
  EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(1, 123));
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(7, 1));
  EXPECT_EQ(fixed->dwProductVersionLS, MAKELONG(1, 123));
  EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

  // The strings are found through the translation the resource declares.
  struct Translation {
    // The resource stores each pair as two 16-bit words, language first. Swapping the members
    // would build a path that names another string table.
    WORD language, codePage;
  }* translation = nullptr;
  ASSERT_TRUE(VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                             &length));
  // The resource may declare several pairs; the first one is used.
  ASSERT_GE(length, sizeof *translation);
  char block[64];
  // The table's name is eight hex digits with leading zeros: language 0x0409 and code page 0x04b0
  // give \StringFileInfo\040904b0\.
  wsprintfA(block, "\\StringFileInfo\\%04x%04x\\", translation->language, translation->codePage);

  struct Expected {
    const char* name;
    const char* value;
  };
  const Expected expected[] = {
      {"FileDescription", "Orvi Q-72 ASIO driver"},
      {"ProductName", "Orvi Q-72 USB Audio Product"},
      {"InternalName", "OrviQ72ASIO.dll"},
      {"OriginalFilename", "OrviQ72ASIO.dll"},
      {"FileVersion", "1, 7, 123, 1"},
      {"ProductVersion", "1, 7, 123, 1"},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.name);
    char* value = nullptr;
    ASSERT_TRUE(VerQueryValueA(info.data(), (std::string(block) + e.name).c_str(), reinterpret_cast<void**>(&value),
                               &length));
    EXPECT_STREQ(value, e.value);
  }
}

// The driver's class identifier is made at registration: the DLL cannot know
// it and serves any.
TEST_F(DriverDllTest, ClassObjectForAnyClassKeepsTheDllLoadedWhileHeld) {
  GUID random;
  ASSERT_EQ(CoCreateGuid(&random), S_OK);
  for (const GUID& clsid : {kSomeClass, random, GUID_NULL}) {
    // Also proves, from the second round on, that the round before left no reference behind.
    EXPECT_EQ(canUnloadNow(), S_OK);
    IClassFactory* factory = Factory(clsid);
    ASSERT_NE(factory, nullptr);
    EXPECT_EQ(canUnloadNow(), S_FALSE);

    // Goes from the factory to IUnknown, back to IClassFactory and to IUnknown again. COM requires
    // the same IUnknown pointer each time, since callers compare it to tell objects apart.
    IUnknown* unknown = nullptr;
    ASSERT_EQ(factory->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
    IClassFactory* again = nullptr;
    ASSERT_EQ(unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&again)), S_OK);
    EXPECT_EQ(again, factory);
    IUnknown* unknownAgain = nullptr;
    ASSERT_EQ(again->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknownAgain)), S_OK);
    EXPECT_EQ(unknownAgain, unknown) << "one identity";
    unknownAgain->Release();
    again->Release();
    unknown->Release();
    // The three references from QueryInterface are gone, but the one from Factory() still holds
    // the DLL.
    EXPECT_EQ(canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->Release(), 0u);
    EXPECT_EQ(canUnloadNow(), S_OK);
  }
}

TEST_F(DriverDllTest, ClassObjectRefusesOtherInterfacesWithoutLeaking) {
  for (const IID& iid : {IID_IStream, IID_IPersist, static_cast<const IID&>(kSomeClass)}) {
    // A non-null start value shows that the failing call itself cleared the pointer.
    void* p = reinterpret_cast<void*>(1);
    // The class object answers E_FAIL for an interface it lacks, whereas the driver object answers
    // E_NOINTERFACE.
    EXPECT_EQ(getClassObject(kSomeClass, iid, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(canUnloadNow(), S_OK) << "the factory went away";
  }
  EXPECT_EQ(getClassObject(kSomeClass, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(canUnloadNow(), S_OK);

  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->QueryInterface(IID_IStream, &p), E_FAIL);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(factory->Release(), 0u);
}

TEST_F(DriverDllTest, LockServerKeepsTheDllLoadedUntilUnlocked) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // Locks add up: two of them take two unlocks.
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "locked, no object";

  // The locks belong to the DLL and not to the factory that took them, so a new factory can undo
  // them.
  factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);

  // An unlock too many must not make the next lock count for nothing.
  factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  factory->Release();
  // The surplus unlock has to leave the count at 0, so that the lock makes it 1. At -1 the lock
  // would only have brought it back to 0, and the DLL would report that it can go.
  EXPECT_EQ(canUnloadNow(), S_FALSE);
  // Gives the lock back; otherwise TearDown would leave the DLL loaded for the tests that follow.
  factory = Factory();
  ASSERT_NE(factory, nullptr);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(canUnloadNow(), S_OK);
}

TEST_F(DriverDllTest, WithoutADeviceNoDriverObjectIsMade) {
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  // Both ways of asking fail alike: by the class identifier, as ASIO hosts do, and by IUnknown.
  for (const IID& iid : {static_cast<const IID&>(kSomeClass), IID_IUnknown}) {
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, iid, &p), E_FAIL);
    EXPECT_EQ(p, nullptr);
  }
  // The null pointer is reported even though there is no device either, so E_POINTER takes
  // precedence over E_FAIL.
  EXPECT_EQ(factory->CreateInstance(nullptr, kSomeClass, nullptr), E_POINTER);
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK) << "the driver objects were destroyed";
}

TEST_F(DriverDllTest, DriverObjectForThePluggedDevice) {
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);

  void* p = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kSomeClass, &p), S_OK) << "the class identifier asks for IASIO";
  ASSERT_NE(p, nullptr);
  // The cast from void* converts nothing: it holds only if the factory returned the object's IASIO
  // pointer itself.
  auto* driver = static_cast<IASIO*>(p);
  // The factory is gone after this, so what keeps the DLL loaded below is the driver object alone.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_FALSE) << "the driver object is alive";

  IUnknown* unknown = nullptr;
  EXPECT_EQ(driver->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)), S_OK);
  // Gives back the reference just obtained; the final Release could not reach 0 otherwise.
  if (unknown) unknown->Release();
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(driver->QueryInterface(IID_IClassFactory, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);

  EXPECT_EQ(driver->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK) << "the last reference destroyed it";
}

// An outer object would hold the driver's references, so it could not be
// destroyed when it finds no device: aggregation is refused.
TEST_F(DriverDllTest, DriverObjectCannotBeAggregated) {
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  void* p = reinterpret_cast<void*>(1);
  // The factory serves as the outer object because it is a valid IUnknown at hand. IID_IUnknown is
  // what COM demands when aggregating, so the refusal cannot be due to the interface asked for.
  EXPECT_EQ(factory->CreateInstance(factory, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // Reaching 0 shows that the refused call kept no reference to the outer object.
  EXPECT_EQ(factory->Release(), 0u);
  EXPECT_EQ(canUnloadNow(), S_OK);
}

// --- the driver as a host built with Microsoft's compiler calls it ---

// Such a host declares the interface as C++ members (thiscall on 32-bit
// Windows) behind IUnknown's stdcall methods, and its callbacks as plain C
// functions. Here every slot is a plain function pointer with its convention
// spelled out, so the call depends on nothing our own header declares: a
// method compiled with another convention would take `this` or its
// arguments from the wrong place (and on 32-bit x86 pop the wrong amount).
// (GCC applies thiscall to a plain function pointer too, `this` being its
// first argument, and says so under -Wpedantic.)
#pragma GCC diagnostic ignored "-Wattributes"
#if defined(__i386__)
#define HOST_THISCALL __attribute__((thiscall))
// With stdcall and thiscall the callee pops the arguments, and thiscall passes `this` in ecx; with
// cdecl the caller pops. 64-bit Windows has one convention for all of them, hence the empty macros
// below.
#define HOST_STDCALL __attribute__((stdcall))
#define HOST_CDECL __attribute__((cdecl))
#else
#define HOST_THISCALL
#define HOST_STDCALL
#define HOST_CDECL
#endif

struct HostAsio;
// A slot is found by its position alone: IUnknown's three methods, then those of ASIO in their
// fixed order. Adding, dropping or swapping an entry would send the calls after it to the wrong
// method.
struct HostAsioVtbl {
  long(HOST_STDCALL* QueryInterface)(HostAsio*, const GUID*, void**);
  unsigned long(HOST_STDCALL* AddRef)(HostAsio*);
  unsigned long(HOST_STDCALL* Release)(HostAsio*);
  long(HOST_THISCALL* init)(HostAsio*, void*);
  void(HOST_THISCALL* getDriverName)(HostAsio*, char*);
  long(HOST_THISCALL* getDriverVersion)(HostAsio*);
  void(HOST_THISCALL* getErrorMessage)(HostAsio*, char*);
  long(HOST_THISCALL* start)(HostAsio*);
  long(HOST_THISCALL* stop)(HostAsio*);
  long(HOST_THISCALL* getChannels)(HostAsio*, long*, long*);
  long(HOST_THISCALL* getLatencies)(HostAsio*, long*, long*);
  long(HOST_THISCALL* getBufferSize)(HostAsio*, long*, long*, long*, long*);
  long(HOST_THISCALL* canSampleRate)(HostAsio*, double);
  long(HOST_THISCALL* getSampleRate)(HostAsio*, double*);
  long(HOST_THISCALL* setSampleRate)(HostAsio*, double);
  long(HOST_THISCALL* getClockSources)(HostAsio*, void*, long*);
  long(HOST_THISCALL* setClockSource)(HostAsio*, long);
  long(HOST_THISCALL* getSamplePosition)(HostAsio*, void*, void*);
  long(HOST_THISCALL* getChannelInfo)(HostAsio*, void*);
  long(HOST_THISCALL* createBuffers)(HostAsio*, void*, long, long, void*);
  long(HOST_THISCALL* disposeBuffers)(HostAsio*);
  long(HOST_THISCALL* controlPanel)(HostAsio*);
  long(HOST_THISCALL* future)(HostAsio*, long, void*);
  long(HOST_THISCALL* outputReady)(HostAsio*);
};
// A COM object begins with the pointer to its method table, so a driver pointer can be viewed as
// this struct.
struct HostAsio {
  const HostAsioVtbl* vtbl;
};

// The host's structures, with Microsoft's packing of 4 written out as offsets.
#pragma pack(push, 4)
struct HostBufferInfo {
  // `long` is 4 bytes on 32-bit and 64-bit Windows alike, so the buffer pointers start at offset 8
  // in both. The struct takes 16 bytes on 32-bit Windows and 24 on 64-bit.
  long isInput;
  long channelNum;
  void* buffers[2];
};
// The driver finds the callbacks by position too. HostMessage says that time information is
// supported, so the fourth is the one expected to be called.
struct HostCallbacks {
  void(HOST_CDECL* bufferSwitch)(long, long);
  void(HOST_CDECL* sampleRateDidChange)(double);
  long(HOST_CDECL* asioMessage)(long, long, void*, double*);
  void*(HOST_CDECL* bufferSwitchTimeInfo)(void*, long, long);
};
#pragma pack(pop)

// What the callbacks saw. The driver's streaming thread writes, the test reads.
struct HostLog {
  // Raised last in the callback, so once the test reads 10 here, the verdicts on those ten
  // switches are in the other counters.
  std::atomic<int> switches{0};
  std::atomic<int> badSwitches{0};      // an index other than 0 or 1, or out of turn
  std::atomic<int> badTimeInfo{0};      // flags, rate or position not where a host reads them
  // Starts at 1 so that the first switch has to bring index 0.
  std::atomic<long> lastIndex{1};
  // This and `bufferFrames` are not atomic: the test sets them before the stream starts and leaves
  // them alone while it runs.
  HostAsio* driver = nullptr;
  long bufferFrames = 0;
};
// A global because ASIO's callbacks carry no context pointer through which a host could find its
// own data.
HostLog g_log;

void HOST_CDECL HostBufferSwitch(long, long) { g_log.badSwitches++; }  // time information was asked for
void HOST_CDECL HostRateChanged(double) {}
long HOST_CDECL HostMessage(long selector, long value, void*, double*) {
  // Asked whether it knows a selector, the host admits to these two only; all others get 0.
  if (selector == kAsioSelectorSupported) return value == kAsioSupportsTimeInfo || value == kAsioEngineVersion;
  if (selector == kAsioEngineVersion) return 2;
  // The 1 for time information is what makes the driver call HostSwitchTimeInfo instead of
  // HostBufferSwitch.
  return selector == kAsioSupportsTimeInfo ? 1 : 0;
}
void* HOST_CDECL HostSwitchTimeInfo(void* params, long index, long) {
  const auto* time = static_cast<const uint8_t*>(params);
  // ASIOTime: four reserved longs, then the time information: speed (double)
  // at 16, system time at 24, sample position at 32, rate at 40, flags at 48.
  uint32_t flags = 0;
  // Copies the bytes instead of casting, so the check relies on the offsets alone and not on a
  // struct declaration or on alignment.
  std::memcpy(&flags, time + 48, 4);
  double rate = 0;
  std::memcpy(&rate, time + 40, 8);
  uint32_t half[2] = {};
  std::memcpy(half, time + 32, 8);
  // ASIO splits 64-bit numbers into two 32-bit halves, the high one first: {0, 480} is 480 and {1,
  // 0} is 4294967296.
  const uint64_t position = (uint64_t{half[0]} << 32) | half[1];
  const uint32_t needed = kSystemTimeValid | kSamplePositionValid | kSampleRateValid;
  // The number of switches before this one, which gives the position it must report: with 480
  // frames the first is at 0 and the fourth, n = 3, at 1440.
  const int n = g_log.switches.load();
  if ((flags & needed) != needed || rate != 48000.0 ||
      position != static_cast<uint64_t>(n) * static_cast<uint64_t>(g_log.bufferFrames))
    g_log.badTimeInfo++;
  // The two halves of the double buffer must take turns, so the same index twice running is as
  // wrong as one out of range.
  if ((index != 0 && index != 1) || index == g_log.lastIndex.load()) g_log.badSwitches++;
  g_log.lastIndex = index;
  // Called from inside the callback, as hosts do, so this slot is tried on the driver's streaming
  // thread. The result does not matter here.
  g_log.driver->vtbl->outputReady(g_log.driver);
  g_log.switches++;
  return nullptr;
}

class HostVtableTest : public DriverDllTest {};

TEST_F(HostVtableTest, EveryMethodAndCallbackWorksWithTheConventionsOfMicrosoftsCompiler) {
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  IClassFactory* factory = Factory();
  ASSERT_NE(factory, nullptr);
  void* p = nullptr;
  ASSERT_EQ(factory->CreateInstance(nullptr, kSomeClass, &p), S_OK);
  factory->Release();
  // From here on the driver is reached through the hand-written table alone, never through IASIO.
  auto* d = static_cast<HostAsio*>(p);
  const HostAsioVtbl& v = *d->vtbl;

  void* unknown = nullptr;
  EXPECT_EQ(v.QueryInterface(d, &IID_IUnknown, &unknown), S_OK);
  // The object was created with one reference and QueryInterface made it two, so this release
  // leaves one.
  EXPECT_EQ(v.Release(static_cast<HostAsio*>(unknown)), 1u);
  EXPECT_EQ(v.AddRef(d), 2u);
  EXPECT_EQ(v.Release(d), 1u);

  // init answers with an ASIO boolean, where 1 is success, unlike the methods below, whose ASE_OK
  // is 0.
  ASSERT_EQ(v.init(d, nullptr), ASIOTrue);
  char name[32] = {};
  v.getDriverName(d, name);
  EXPECT_STREQ(name, ORVI_PRODUCT);
  EXPECT_GT(v.getDriverVersion(d), 0);
  long inputs = -1, outputs = -1;
  EXPECT_EQ(v.getChannels(d, &inputs, &outputs), ASE_OK);
  EXPECT_EQ(inputs, 2);
  EXPECT_EQ(outputs, 2);
  // A double by value, after `this`: a wrong convention reads other bits.
  EXPECT_EQ(v.canSampleRate(d, 44100.0), ASE_OK);
  // This has to be the last failing call before getErrorMessage, which describes it below.
  EXPECT_EQ(v.canSampleRate(d, 12345.0), ASE_NotPresent);
  char message[128] = {};
  v.getErrorMessage(d, message);
  EXPECT_STREQ(message, "canSampleRate: 12345 Hz is not supported");
  // HostSwitchTimeInfo compares against 48000, so the stream must run at this rate.
  EXPECT_EQ(v.setSampleRate(d, 48000.0), ASE_OK);
  double rate = 0;
  EXPECT_EQ(v.getSampleRate(d, &rate), ASE_OK);
  EXPECT_EQ(rate, 48000.0);
  long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
  EXPECT_EQ(v.getBufferSize(d, &minSize, &maxSize, &preferred, &granularity), ASE_OK);
  // At 48000 Hz these limits are 2 ms and 600 ms, the preferred size is 10 ms and the step 1 ms.
  EXPECT_EQ(minSize, 96);
  EXPECT_EQ(maxSize, 28800);
  EXPECT_EQ(preferred, 480);
  EXPECT_EQ(granularity, 48);
  // future reports a supported selector with ASE_SUCCESS, which is a different value from ASE_OK.
  EXPECT_EQ(v.future(d, kAsioCanTimeInfo, nullptr), ASE_SUCCESS);
  EXPECT_EQ(v.setClockSource(d, 0), ASE_OK);
  // On entry the room in the array, on return the number of sources. One entry takes 48 bytes:
  // four longs and a name of 32 characters.
  long clockCount = 1;
  uint8_t clocks[48] = {};
  EXPECT_EQ(v.getClockSources(d, clocks, &clockCount), ASE_OK);
  EXPECT_EQ(clockCount, 1);

  // The channel's type sits at 16, its name at 20.
  uint8_t info[52] = {};
  // The caller fills in the channel number at offset 0 and the direction at 4; the driver fills in
  // the rest. 20 bytes of longs and a name of 32 make 52.
  const long channel = 1, isInput = 0;
  std::memcpy(info, &channel, 4);
  std::memcpy(info + 4, &isInput, 4);
  EXPECT_EQ(v.getChannelInfo(d, info), ASE_OK);
  int32_t type = 0;
  std::memcpy(&type, info + 16, 4);
  // The test sets no bit depth, so each of the three integer types will do.
  EXPECT_TRUE(type == ASIOSTInt16LSB || type == ASIOSTInt24LSB || type == ASIOSTInt32LSB) << type;
  EXPECT_NE(info[20], 0) << "a channel name";

  // Set before createBuffers passes the callbacks on, because HostSwitchTimeInfo uses both fields
  // without checking them.
  g_log.driver = d;
  g_log.bufferFrames = preferred;
  // Two outputs, channels 0 and 1, and no input. The driver fills in the buffer pointers.
  HostBufferInfo buffers[2] = {{0, 0, {}}, {0, 1, {}}};
  HostCallbacks callbacks = {&HostBufferSwitch, &HostRateChanged, &HostMessage, &HostSwitchTimeInfo};
  // The size must be the one stored in g_log, or each position after the first would count as
  // wrong.
  ASSERT_EQ(v.createBuffers(d, buffers, 2, preferred, &callbacks), ASE_OK);
  for (const HostBufferInfo& b : buffers) {
    EXPECT_NE(b.buffers[0], nullptr);
    EXPECT_NE(b.buffers[1], nullptr);
  }
  long inLatency = 0, outLatency = 0;
  EXPECT_EQ(v.getLatencies(d, &inLatency, &outLatency), ASE_OK);
  // A sample written now is heard one whole buffer later at the earliest.
  EXPECT_GE(outLatency, preferred);
  ASSERT_EQ(v.start(d), ASE_OK);
  // Ten periods of 480 frames take about 100 ms; the 10 s only keep a stream that never starts
  // from hanging the test.
  const ULONGLONG until = GetTickCount64() + 10000;
  while (g_log.switches.load() < 10 && GetTickCount64() < until) Sleep(5);
  uint32_t position[2] = {}, stamp[2] = {};
  EXPECT_EQ(v.getSamplePosition(d, position, stamp), ASE_OK);
  // The stream is stopped before its buffers are disposed of, and both come before the last
  // Release. The callbacks and buffer infos are locals of this test and outlive all three.
  EXPECT_EQ(v.stop(d), ASE_OK);
  EXPECT_EQ(v.disposeBuffers(d), ASE_OK);
  EXPECT_GE(g_log.switches.load(), 10) << "ten periods within 10 s";
  EXPECT_EQ(g_log.badSwitches.load(), 0);
  EXPECT_EQ(g_log.badTimeInfo.load(), 0);
  EXPECT_GT((uint64_t{position[0]} << 32) | position[1], 0u) << "hi word first";
  // With the last reference gone the DLL can be unloaded in TearDown.
  EXPECT_EQ(v.Release(d), 0u);
}

}  // namespace

}  // namespace orvi
