// Device arrival and removal as a window hears of them: a window registered
// through the device boundary for USB device interfaces gets WM_DEVICECHANGE
// with a DEV_BROADCAST_DEVICEINTERFACE_A when the device is plugged or
// unplugged, here or in another process of either architecture, and when the
// lab tool makes another USB device come or go.
#include <windows.h>
#include <dbt.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

#include "platform/device_api.h"
#include "platform/unique_handle.h"
#include "sim/device_notify.h"
#include "sim/device_tree.h"
#include "sim/lab_state.h"
#include "tests/support/peer_process.h"

namespace orvi {

using test::PeerPath;
using test::ProgramResult;
using test::RunProgram;

namespace {

constexpr size_t kNameOffset = offsetof(DEV_BROADCAST_DEVICEINTERFACE_A, dbcc_name);
constexpr char kProduct[] = R"(\\?\USB#VID_3F57&PID_7171#5&2c4b8b1e&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
constexpr char kFullSpeed[] = R"(\\?\USB#VID_3F57&PID_7170#5&2c4b8b1e&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
constexpr GUID kHidInterface = {0x4d1e55b2, 0xf16f, 0x11cf, {0x88, 0xcb, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

// One WM_DEVICECHANGE as text: event, header type, size, class and name, e.g.
// "0x8000 5 114 {a5dcbf10-...} \\?\USB#...". What a window heard and what a
// test expects compare as such lines, also across processes.
std::string Line(WPARAM event, DWORD type, DWORD size, const GUID& classGuid, const std::string& name) {
  char head[96];
  std::snprintf(head, sizeof head, "0x%04lx %lu %lu %s ", static_cast<unsigned long>(event),
                static_cast<unsigned long>(type), static_cast<unsigned long>(size), sim::GuidText(classGuid).c_str());
  return head + name;
}

std::string Expected(WPARAM event, const std::string& name) {
  return Line(event, DBT_DEVTYP_DEVICEINTERFACE, static_cast<DWORD>(kNameOffset + name.size() + 1),
              sim::kUsbDeviceInterface, name);
}
std::string Arrival(const std::string& name) { return Expected(DBT_DEVICEARRIVAL, name); }
std::string Removal(const std::string& name) { return Expected(DBT_DEVICEREMOVECOMPLETE, name); }

// A window as the panel's main dialog is, as far as device changes go: it
// keeps a line for every WM_DEVICECHANGE, on whichever thread created it.
class Listener {
 public:
  Listener() {
    static const ATOM atom = [] {
      WNDCLASSA c = {};
      c.lpfnWndProc = &Listener::Proc;
      c.hInstance = GetModuleHandleA(nullptr);
      c.lpszClassName = "OrviDeviceNotifyListener";
      return RegisterClassA(&c);
    }();
    window = CreateWindowExA(0, MAKEINTATOM(atom), "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                             GetModuleHandleA(nullptr), this);
  }
  ~Listener() {
    for (HDEVNOTIFY h : registrations) dev::UnregisterDeviceNotification(h);
    if (IsWindow(window)) DestroyWindow(window);
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Registers as the panel does: a device-interface filter for a class.
  HDEVNOTIFY Register(const GUID& classGuid = sim::kUsbDeviceInterface, DWORD flags = DEVICE_NOTIFY_WINDOW_HANDLE) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = classGuid;
    HDEVNOTIFY h = dev::RegisterDeviceNotificationA(window, &filter, flags);
    if (h) registrations.push_back(h);
    return h;
  }
  BOOL Unregister(HDEVNOTIFY h) {
    std::erase(registrations, h);
    return dev::UnregisterDeviceNotification(h);
  }
  std::vector<std::string> Heard() {
    std::lock_guard<std::mutex> lock(mutex);
    return heard;
  }

  HWND window = nullptr;
  std::vector<HDEVNOTIFY> registrations;
  HANDLE stallUntil = nullptr;  // set: the window reads a message only once this is signalled

 private:
  static LRESULT CALLBACK Proc(HWND w, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE)
      SetWindowLongPtrA(w, GWLP_USERDATA,
                        reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    auto* self = reinterpret_cast<Listener*>(GetWindowLongPtrA(w, GWLP_USERDATA));
    if (message != WM_DEVICECHANGE || !self) return DefWindowProcA(w, message, wParam, lParam);
    if (self->stallUntil) WaitForSingleObject(self->stallUntil, 20000);
    std::string line = Line(wParam, 0, 0, GUID{}, "(no data)");
    const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
    if (header && header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE && header->dbch_size > kNameOffset &&
        header->dbch_size <= 1024) {
      const auto* d = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(lParam);
      line = Line(wParam, d->dbcc_devicetype, d->dbcc_size, d->dbcc_classguid,
                  std::string(d->dbcc_name, strnlen(d->dbcc_name, d->dbcc_size - kNameOffset)));
    } else if (header) {
      line = Line(wParam, header->dbch_devicetype, header->dbch_size, GUID{}, "(not an interface)");
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->heard.push_back(line);
    return TRUE;
  }

  std::mutex mutex;
  std::vector<std::string> heard;
};

class DeviceNotifyTest : public testing::Test {
 protected:
  void TearDown() override {
    sim::Lab::Reset();
    EXPECT_TRUE(sim::NotifyWindows().empty()) << "a registration outlived its test";
  }
  static void Plug(const std::string& profile = "{}") {
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug(profile, error)) << error;
  }
};

TEST_F(DeviceNotifyTest, PlugAndUnplugBringArrivalAndRemovalWithTheDevicesPath) {
  const struct {
    const char* what;
    const char* profile;
    const char* path;
  } kCases[] = {
      {"the product", "{}", kProduct},
      {"the full-speed twin", R"({"usb": {"product": "0x7170"}})", kFullSpeed},
      {"other ids", R"({"usb": {"vendor": "0x0a1b", "product": "0xc2d3"}})",
       R"(\\?\USB#VID_0A1B&PID_C2D3#5&2c4b8b1e&0&2#{a5dcbf10-6530-11d2-901f-00c04fb951ed})"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    ASSERT_NE(listener.Register(), nullptr) << GetLastError();
    Plug(c.profile);
    sim::Lab::Unplug();
    EXPECT_EQ(listener.Heard(), (std::vector<std::string>{Arrival(c.path), Removal(c.path)}));
  }
}

// Each change of the plug state is heard once, the removal under the name of
// what was plugged; what changes nothing is not heard.
TEST_F(DeviceNotifyTest, EveryChangeOfThePlugStateIsHeardOnce) {
  Listener listener;
  ASSERT_NE(listener.Register(), nullptr) << GetLastError();
  const struct {
    const char* what;
    void (*step)();
    std::vector<std::string> heard;
  } kSteps[] = {
      {"unplug while unplugged", [] { sim::Lab::Unplug(); }, {}},
      {"plug", [] { Plug(); }, {Arrival(kProduct)}},
      {"plug the twin while plugged", [] { Plug(R"({"usb": {"product": "0x7170"}})"); },
       {Removal(kProduct), Arrival(kFullSpeed)}},
      {"unplug", [] { sim::Lab::Unplug(); }, {Removal(kFullSpeed)}},
      {"unplug again", [] { sim::Lab::Unplug(); }, {}},
      {"plug again", [] { Plug(); }, {Arrival(kProduct)}},
      {"reset while plugged", [] { sim::Lab::Reset(); }, {Removal(kProduct)}},
      {"reset while unplugged", [] { sim::Lab::Reset(); }, {}},
  };
  size_t seen = 0;
  for (const auto& s : kSteps) {
    SCOPED_TRACE(s.what);
    s.step();
    std::vector<std::string> heard = listener.Heard();
    EXPECT_EQ(std::vector<std::string>(heard.begin() + static_cast<ptrdiff_t>(seen), heard.end()), s.heard);
    seen = heard.size();
  }
  EXPECT_EQ(sim::NotifyWindows(), std::vector<HWND>{listener.window}) << "a reset keeps the registrations";
}

TEST_F(DeviceNotifyTest, OnlyWindowsAskingForUsbDeviceInterfacesAreRecorded) {
  HWND destroyed = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(destroyed);
  DestroyWindow(destroyed);
  DEV_BROADCAST_HANDLE handleFilter = {};
  handleFilter.dbch_size = sizeof handleFilter;
  handleFilter.dbch_devicetype = DBT_DEVTYP_HANDLE;
  DEV_BROADCAST_DEVICEINTERFACE_A cutShort = {};
  cutShort.dbcc_size = sizeof(DEV_BROADCAST_HDR);
  cutShort.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  cutShort.dbcc_classguid = sim::kUsbDeviceInterface;

  enum class Filter { kUsb, kHid, kHandle, kCutShort };
  const struct {
    const char* what;
    Filter filter;
    DWORD flags;
    bool destroyedWindow;
    bool recorded;
  } kCases[] = {
      {"USB device interfaces", Filter::kUsb, DEVICE_NOTIFY_WINDOW_HANDLE, false, true},
      {"every interface class", Filter::kHid, DEVICE_NOTIFY_ALL_INTERFACE_CLASSES, false, true},
      {"HID interfaces", Filter::kHid, DEVICE_NOTIFY_WINDOW_HANDLE, false, false},
      {"a handle filter", Filter::kHandle, DEVICE_NOTIFY_WINDOW_HANDLE, false, false},
      {"a filter cut short", Filter::kCutShort, DEVICE_NOTIFY_WINDOW_HANDLE, false, false},
      {"a service handle", Filter::kUsb, DEVICE_NOTIFY_SERVICE_HANDLE, false, false},
      {"a destroyed window", Filter::kUsb, DEVICE_NOTIFY_WINDOW_HANDLE, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Listener listener;
    HANDLE recipient = c.destroyedWindow ? destroyed : listener.window;
    HDEVNOTIFY h = nullptr;
    if (c.filter == Filter::kUsb || c.filter == Filter::kHid) {
      DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
      filter.dbcc_size = sizeof filter;
      filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
      filter.dbcc_classguid = c.filter == Filter::kUsb ? sim::kUsbDeviceInterface : kHidInterface;
      h = dev::RegisterDeviceNotificationA(recipient, &filter, c.flags);
    } else {
      void* filter = c.filter == Filter::kHandle ? static_cast<void*>(&handleFilter) : &cutShort;
      h = dev::RegisterDeviceNotificationA(recipient, filter, c.flags);
    }
    if (c.recorded) {
      ASSERT_NE(h, nullptr) << GetLastError();
    }
    EXPECT_EQ(sim::NotifyWindows().size(), c.recorded ? 1u : 0u);
    Plug();
    EXPECT_EQ(listener.Heard(), c.recorded ? std::vector<std::string>{Arrival(kProduct)} : std::vector<std::string>{});
    // Whatever Win32 made of the others goes back to it.
    if (h) {
      EXPECT_TRUE(dev::UnregisterDeviceNotification(h));
    }
    EXPECT_TRUE(sim::NotifyWindows().empty());
    sim::Lab::Unplug();
    EXPECT_EQ(listener.Heard().size(), c.recorded ? 1u : 0u) << "nothing arrives after the unregistration";
  }
}

TEST_F(DeviceNotifyTest, UnregisteredAndDestroyedWindowsHearNothingAndFreeTheirSlots) {
  Listener unregistered, destroyed, kept;
  HDEVNOTIFY ofDestroyed = destroyed.Register();
  HDEVNOTIFY gone = unregistered.Register();
  ASSERT_TRUE(gone && ofDestroyed && kept.Register());
  EXPECT_TRUE(unregistered.Unregister(gone));
  // A panel that ends without unregistering leaves its slot behind.
  DestroyWindow(destroyed.window);
  EXPECT_EQ(sim::NotifyWindows().size(), 2u);

  Plug();
  EXPECT_TRUE(unregistered.Heard().empty());
  EXPECT_TRUE(destroyed.Heard().empty());
  EXPECT_EQ(kept.Heard(), std::vector<std::string>{Arrival(kProduct)});
  EXPECT_EQ(sim::NotifyWindows(), std::vector<HWND>{kept.window}) << "the destroyed window's slot is free";

  // The freed slot goes to a new registration, which the late unregistration
  // of the destroyed window's handle leaves alone.
  Listener newcomer;
  ASSERT_TRUE(newcomer.Register());
  EXPECT_TRUE(destroyed.Unregister(ofDestroyed));
  sim::Lab::Unplug();
  EXPECT_EQ(kept.Heard().size(), 2u);
  EXPECT_EQ(newcomer.Heard(), std::vector<std::string>{Removal(kProduct)});
}

TEST_F(DeviceNotifyTest, AFullTableRefusesAndMakesRoomFromWindowsThatAreGone) {
  Listener full;
  for (uint32_t i = 0; i < sim::kNotifySlots; ++i) ASSERT_NE(full.Register(), nullptr) << i << ": " << GetLastError();
  Listener refused;
  SetLastError(0);
  EXPECT_EQ(refused.Register(), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
  Plug();
  EXPECT_EQ(full.Heard().size(), sim::kNotifySlots) << "one message per registration";
  EXPECT_TRUE(refused.Heard().empty());

  // Every slot holds a window that is gone: the next registration sweeps them.
  DestroyWindow(full.window);
  ASSERT_NE(refused.Register(), nullptr) << GetLastError();
  EXPECT_EQ(sim::NotifyWindows(), std::vector<HWND>{refused.window});
  for (HDEVNOTIFY h : std::vector<HDEVNOTIFY>(full.registrations)) EXPECT_TRUE(full.Unregister(h));
  EXPECT_EQ(sim::NotifyWindows(), std::vector<HWND>{refused.window});
}

// A window that does not answer holds the plug for the time-out at most, and
// the windows after it still hear of the device. Wine drops a sent message
// that was not received when its time-out ends; one that was received is read
// on after the sender went on, and its data are still intact.
TEST_F(DeviceNotifyTest, ASlowOrHungWindowHoldsThePlugForItsTimeOutOnly) {
  const struct {
    const char* what;
    bool stallsInHandler;
    std::vector<std::string> lateHeard;
  } kCases[] = {
      {"a thread that takes no messages", false, {}},
      {"a window that takes long over the message", true, {Arrival(kProduct)}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    UniqueHandle registered(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle resume(CreateEventA(nullptr, TRUE, FALSE, nullptr));
    std::vector<std::string> lateHeard;
    bool lateRegistered = false;
    DWORD lateThread = 0;
    std::thread late([&] {
      Listener slow;
      if (c.stallsInHandler) slow.stallUntil = resume.get();
      lateRegistered = slow.Register() != nullptr;
      lateThread = GetCurrentThreadId();
      SetEvent(registered.get());
      if (!c.stallsInHandler) WaitForSingleObject(resume.get(), 20000);
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      lateHeard = slow.Heard();
    });
    ASSERT_EQ(WaitForSingleObject(registered.get(), 10000), WAIT_OBJECT_0);
    Listener listener;
    ASSERT_NE(listener.Register(), nullptr);

    const ULONGLONG start = GetTickCount64();
    Plug();
    const ULONGLONG took = GetTickCount64() - start;
    SetEvent(resume.get());
    while (!PostThreadMessageA(lateThread, WM_QUIT, 0, 0)) Sleep(10);
    late.join();
    EXPECT_TRUE(lateRegistered);
    EXPECT_GE(took, sim::kNotifyTimeoutMs - 100u) << "the late window was not waited for";
    EXPECT_LT(took, sim::kNotifyTimeoutMs + 3000u);
    EXPECT_EQ(listener.Heard(), std::vector<std::string>{Arrival(kProduct)});
    EXPECT_EQ(lateHeard, c.lateHeard);
    sim::Lab::Unplug();
  }
}

// --- Other processes ---------------------------------------------------------

// A listener on a thread of its own that takes its messages, as the panel's
// dialog does, while the test's thread waits for another program.
class ListeningThread {
 public:
  ListeningThread() {
    thread_ = std::thread([this] {
      Listener listener;
      listener.Register();
      listener_ = &listener;
      threadId_ = GetCurrentThreadId();
      SetEvent(ready_.get());
      MSG m;
      while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
      heard_ = listener.Heard();
    });
    WaitForSingleObject(ready_.get(), 10000);
  }
  ~ListeningThread() { Stop(); }
  bool Registered() const { return listener_ && !listener_->registrations.empty(); }
  std::vector<std::string> Stop() {
    if (thread_.joinable()) {
      while (!PostThreadMessageA(threadId_, WM_QUIT, 0, 0)) Sleep(10);
      thread_.join();
    }
    return heard_;
  }

 private:
  UniqueHandle ready_{CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  Listener* listener_ = nullptr;
  std::vector<std::string> heard_;
  std::thread thread_;
  DWORD threadId_ = 0;
};

class DeviceNotifyCrossProcessTest : public DeviceNotifyTest {
 protected:
  // The other architecture's lab tool: another program on the system.
  ProgramResult Tool(const std::string& args) {
    const std::string tool = PeerPath("tools\\orvilab.exe");
    ProgramResult r;
    EXPECT_TRUE(RunProgram("\"" + tool + "\" " + args, r)) << args;
    return r;
  }
};

// Wine copies the broadcast data into the receiving process, from 64-bit to
// 32-bit processes and back: the lab tool of the other architecture reaches a
// window here with the whole name.
TEST_F(DeviceNotifyCrossProcessTest, TheOtherArchitecturesLabToolReachesAWindowHere) {
  ListeningThread listening;
  ASSERT_TRUE(listening.Registered());
  const char* const kOther =
      R"(\\?\USB#VID_046D&PID_C52B#5&2c4b8b1e&0&3#{a5dcbf10-6530-11d2-901f-00c04fb951ed})";
  const struct {
    const char* args;
    DWORD exitCode;
  } kCommands[] = {
      {"plug", 0},
      {"usb-event arrival 0x046D 0xc52b", 0},
      {"usb-event removal 46d C52B", 0},
      {"unplug", 0},
      // Usage errors send nothing.
      {"usb-event", 2},
      {"usb-event arrival 0x046D", 2},
      {"usb-event attach 0x046D 0xC52B", 2},
      {"usb-event arrival 0x1046D 0xC52B", 2},
      {"usb-event arrival 0x046D C52G", 2},
      {"usb-event arrival 0x 0xC52B", 2},
  };
  for (const auto& c : kCommands) {
    ProgramResult r = Tool(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args << ": " << r.output;
    if (std::strncmp(c.args, "usb-event ", 10) == 0 && c.exitCode == 0) {
      EXPECT_NE(r.output.find("sent to 1 windows"), std::string::npos) << r.output;
    }
  }
  boost::json::error_code ec;
  boost::json::value status = boost::json::parse(Tool("status").output, ec);
  ASSERT_FALSE(ec);
  EXPECT_EQ(status.at("notify_windows"), 1);
  EXPECT_EQ(listening.Stop(), (std::vector<std::string>{Arrival(kProduct), Arrival(kOther), Removal(kOther),
                                                         Removal(kProduct)}));
}

constexpr char kChildVariable[] = "ORVI_TEST_NOTIFY_CHILD";

// A window of the other architecture's copy of this program, registered
// there, hears this process plug and unplug; when that process has ended
// without unregistering, the next plug frees its slot.
TEST_F(DeviceNotifyCrossProcessTest, AWindowInAProcessOfTheOtherArchitectureHearsThisOne) {
  const std::string peer = PeerPath("tests\\sim\\sim_tests.exe");
  ASSERT_FALSE(peer.empty()) << "no peer tree configured";
  const std::string tag = std::to_string(GetCurrentProcessId());
  UniqueHandle ready(CreateEventA(nullptr, TRUE, FALSE, ("OrviNotifyReady" + tag).c_str()));
  UniqueHandle finish(CreateEventA(nullptr, TRUE, FALSE, ("OrviNotifyFinish" + tag).c_str()));
  SetEnvironmentVariableA(kChildVariable, tag.c_str());
  ProgramResult child;
  bool ran = false;
  std::thread running([&] { ran = RunProgram("\"" + peer + "\" --gtest_filter=DeviceNotifyChild.Listens", child); });
  const bool registered = WaitForSingleObject(ready.get(), 20000) == WAIT_OBJECT_0;
  SetEnvironmentVariableA(kChildVariable, nullptr);
  if (registered) {
    EXPECT_EQ(sim::NotifyWindows().size(), 1u);
    Plug();
    sim::Lab::Unplug();
  }
  SetEvent(finish.get());
  running.join();
  ASSERT_TRUE(registered) << "the other process never registered its window: " << child.output;
  ASSERT_TRUE(ran) << child.output;
  EXPECT_EQ(child.exitCode, 0u) << child.output;

  std::vector<std::string> heard;
  std::istringstream lines(child.output);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("heard ", 0) == 0) heard.push_back(line.substr(6));
  }
  EXPECT_EQ(heard, (std::vector<std::string>{Arrival(kProduct), Removal(kProduct)})) << child.output;

  EXPECT_EQ(sim::NotifyWindows().size(), 1u) << "the ended process's slot stays until the next change";
  Plug();
  EXPECT_TRUE(sim::NotifyWindows().empty());
}

// The other process's half: exists only where kChildVariable names the
// parent's events. It ends without unregistering, as a panel that was ended.
class DeviceNotifyChild : public testing::Test {
 public:
  void TestBody() override {
    char tag[32] = {};
    ASSERT_NE(GetEnvironmentVariableA(kChildVariable, tag, sizeof tag), 0u);
    UniqueHandle ready(OpenEventA(EVENT_MODIFY_STATE, FALSE, (std::string("OrviNotifyReady") + tag).c_str()));
    UniqueHandle finish(OpenEventA(SYNCHRONIZE, FALSE, (std::string("OrviNotifyFinish") + tag).c_str()));
    ASSERT_TRUE(ready && finish);
    Listener listener;
    ASSERT_NE(listener.Register(), nullptr) << GetLastError();
    SetEvent(ready.get());
    HANDLE h = finish.get();
    const ULONGLONG deadline = GetTickCount64() + 20000;
    while (GetTickCount64() < deadline &&
           MsgWaitForMultipleObjects(1, &h, FALSE, 1000, QS_ALLINPUT) != WAIT_OBJECT_0) {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    }
    for (const std::string& line : listener.Heard()) std::printf("heard %s\n", line.c_str());
    std::fflush(stdout);
    listener.registrations.clear();
  }
};

const bool g_notifyChildRegistered = [] {
  char tag[4] = {};
  if (GetEnvironmentVariableA(kChildVariable, tag, sizeof tag) == 0) return false;
  testing::RegisterTest("DeviceNotifyChild", "Listens", nullptr, nullptr, __FILE__, __LINE__,
                        []() -> testing::Test* { return new DeviceNotifyChild; });
  return true;
}();

}  // namespace

}  // namespace orvi
