/*
 * Runs the panel's dialog on a second thread and lets the test thread drive it through window
 * messages. Run creates a helper window on the dialog's thread before entering the modal loop.
 * That loop then also dispatches the helper's messages, which is how OnUi runs work there and how
 * Settle sees the queue drained. Start needs a side thread to find the window, because DoModal
 * does not return while the dialog is open. The fixtures clear registry keys and simulated device
 * state around each test, and stop the panel before they do so at the end.
 */
#include "tests/panel/panel_harness.h"

#include <fstream>
#include <sstream>

#include <objbase.h>
#include <commctrl.h>

#include <array>
#include <cstdio>
#include <cstring>

#include "panel/framework/controls.h"
#include "panel/model/messages.h"
#include "panel/model/product.h"
#include "platform/registry_key.h"
#include "sim/lab_state.h"

namespace orvi::test {
namespace {

constexpr UINT kRunWork = WM_APP;
constexpr UINT kMarker = WM_APP + 1;

// Runs on the dialog's thread. The kRunWork pointer refers to the sender's own function object,
// which stays alive because SendMessage blocks until this returns. kMarker is posted instead and
// so answers through an event.
LRESULT CALLBACK HelperProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kRunWork) {
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return 0;
  }
  if (message == kMarker) {
    SetEvent(reinterpret_cast<HANDLE>(lParam));
    return 0;
  }
  return DefWindowProcA(hwnd, message, wParam, lParam);
}

// A product of this process alone: "OrviT" and the process id.
std::string OwnProduct() {
  char id[32];
  std::snprintf(id, sizeof id, "OrviT%lu", GetCurrentProcessId());
  return id;
}

}  // namespace

void PanelTest::SetUp() {
  PanelHarness::DeleteKeys();
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
}

// The panel ends first, so that it no longer runs when its keys and the simulated device go away.
void PanelTest::TearDown() {
  EXPECT_TRUE(panel.Stop()) << "the dialog did not end";
  PanelHarness::DeleteKeys();
  sim::Lab::Reset();
}

// The base class goes first because it deletes the product's keys; a switch written before it
// would be lost. COM must be up on this thread before `other` looks for endpoints.
void EndpointPageTest::SetUp() {
  PanelTest::SetUp();
  PanelHarness::SetSwitch("PlayRecPP", 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  BOOL render = FALSE, capture = FALSE, done = FALSE;
  ASSERT_EQ(other.FindEndpoints(0x3F57, 0x7171, 1, &render, &capture, &done), S_OK);
}

void EndpointPageTest::TearDown() {
  // The endpoints are COM objects, so they are released while COM is still initialised on this
  // thread.
  other.ReleaseEndpoints();
  PanelTest::TearDown();
  CoUninitialize();
}

// The condition is tested at least once, even with `ms` 0, and once more at the deadline, so a
// change during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& condition, DWORD ms) {
  const ULONGLONG until = GetTickCount64() + ms;
  while (!condition()) {
    if (GetTickCount64() >= until) return condition();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    Sleep(5);
  }
  return true;
}

PanelHarness::PanelHarness() : m_product(OwnProduct()) {
  panel::Product::SetId(m_product);
  m_ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
}

PanelHarness::~PanelHarness() {
  Stop();
  CloseHandle(m_ready);
}

bool PanelHarness::Start() {
  m_thread = std::thread([this] { Run(); });
  if (WaitForSingleObject(m_ready, 20000) != WAIT_OBJECT_0) return false;
  // The window is there; the dialog has finished its start when it handles a message.
  return WaitUntil([&] { return m_hwnd && IsWindowVisible(m_hwnd); }, 20000);
}

void PanelHarness::Run() {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  WNDCLASSA wc{};
  wc.lpfnWndProc = HelperProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = "OrviPanelHarness";
  RegisterClassA(&wc);
  // Created before DoModal, so it belongs to the same thread and shares the dialog's message
  // queue.
  m_helper = CreateWindowExA(0, wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  m_dialog = std::make_unique<panel::CNimboACPLDlg>();
  // The dialog's window exists once its title is set; it is looked up by it.
  std::thread([this] {
    const std::string title = panel::Product::WindowTitle();
    for (int i = 0; i < 4000 && !m_hwnd; ++i) {
      m_hwnd = FindWindowA(nullptr, title.c_str());
      if (!m_hwnd) Sleep(5);
    }
    // Signalled even when the search gave up after 4000 tries, so Start checks m_hwnd again after
    // the event.
    SetEvent(m_ready);
  }).detach();
  m_result = m_dialog->DoModal();
  DestroyWindow(m_helper);
  m_helper = nullptr;
  CoUninitialize();
}

// A second call finds no joinable thread and returns true, so the destructor may follow a TearDown
// that already stopped the panel. The exit command is posted, not sent: a hung dialog would block
// a send, while here the wait can time out.
bool PanelHarness::Stop() {
  if (!m_thread.joinable()) return true;
  if (m_hwnd && IsWindow(m_hwnd)) PostMessageA(m_hwnd, WM_COMMAND, panel::IDC_EXIT, 0);
  const bool ended = WaitUntil([&] { return !m_hwnd || !IsWindow(m_hwnd); }, 20000);
  if (ended) m_thread.join();
  else m_thread.detach();  // the watchdog names the test; the process cannot be held by it
  m_hwnd = nullptr;
  return ended;
}

// Blocks until the work is done, so `work` may capture the caller's locals by reference. It needs
// the dialog's thread to be handling messages.
void PanelHarness::OnUi(const std::function<void()>& work) {
  SendMessageA(m_helper, kRunWork, 0, reinterpret_cast<LPARAM>(&work));
}

// Covers posted messages only. Windows produces WM_TIMER and WM_PAINT when the queue has nothing
// else, so the marker can overtake them.
void PanelHarness::Settle() {
  HANDLE reached = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (PostMessageA(m_helper, kMarker, 0, reinterpret_cast<LPARAM>(reached))) {
    EXPECT_EQ(WaitForSingleObject(reached, 20000), WAIT_OBJECT_0) << "the dialog's thread did not get through its queue";
  }
  CloseHandle(reached);
}

void PanelHarness::Tick() {
  SendToModel(WM_TIMER, panel::IDT_POLL);
  // What the tick asked of the device worker is answered before the queue settles.
  EXPECT_TRUE(WaitUntil([&] { return !Model().DeviceBusy(); }, 20000)) << "the device worker did not answer";
  Settle();
}

void PanelHarness::DragSlider(HWND page, int id, int position) {
  OnUi([&] {
    ui::SliderSetPosition(page, id, position);
    // A trackbar notifies its parent for user input, not for a position set by program, so the
    // notification is sent by hand with the control's handle in lParam, as the trackbar would.
    SendMessageA(page, WM_VSCROLL, MAKEWPARAM(TB_ENDTRACK, 0), reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
  });
}

LRESULT PanelHarness::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
  return SendMessageA(m_hwnd, message, wParam, lParam);
}

LRESULT PanelHarness::SendToModel(UINT message, WPARAM wParam, LPARAM lParam) {
  return SendMessageA(Model().Mailbox(), message, wParam, lParam);
}

void PanelHarness::Command(WORD id, WORD code) const { Send(WM_COMMAND, MAKEWPARAM(id, code), 0); }

namespace {

struct TitleSearch {
  const char* title;
  HWND found;
};

// Stops at the first match by returning FALSE. The match is exact and the buffer holds 127
// characters, so a longer title is cut and never matches.
BOOL CALLBACK TakeShownTitled(HWND w, LPARAM p) {
  auto* search = reinterpret_cast<TitleSearch*>(p);
  char text[128] = "";
  GetWindowTextA(w, text, sizeof text);
  if (!IsWindowVisible(w) || std::strcmp(text, search->title) != 0) return TRUE;
  search->found = w;
  return FALSE;
}

}  // namespace

HWND ShownWindowOfThread(DWORD thread, const char* title) {
  TitleSearch search{title, nullptr};
  EnumThreadWindows(thread, TakeShownTitled, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

// A control on a hidden page does not count, because IsWindowVisible also requires its parents to
// be visible.
HWND ShownChildWithText(HWND parent, const char* text) {
  TitleSearch search{text, nullptr};
  EnumChildWindows(parent, TakeShownTitled, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND PanelHarness::WaitForDialog(const char* title, DWORD ms) const {
  const DWORD thread = GetWindowThreadProcessId(m_hwnd, nullptr);
  HWND found = nullptr;
  WaitUntil([&] { return (found = ShownWindowOfThread(thread, title)) != nullptr; }, ms);
  return found;
}

// Text beyond 255 characters is cut; a missing control reads as an empty string.
std::string PanelHarness::Text(int id) const {
  std::array<char, 256> text{};
  GetWindowTextA(GetDlgItem(m_hwnd, id), text.data(), static_cast<int>(text.size()));
  return text.data();
}

bool PanelHarness::Visible(int id) const { return ui::IsShown(m_hwnd, id); }

std::vector<std::string> PanelHarness::Tabs(int strip) const {
  std::vector<std::string> tabs;
  const int n = ui::TabCount(m_hwnd, strip);
  for (int i = 0; i < n; ++i) tabs.push_back(ui::TabCaption(m_hwnd, strip, i));
  return tabs;
}

void PanelHarness::SetSwitch(const char* name, DWORD type, const void* data, DWORD size, bool wow64) {
  const std::string key = wow64 ? panel::Product::SwitchKeyWow64() : panel::Product::SwitchKey();
  RegistryKey k = RegistryKey::Create(HKEY_LOCAL_MACHINE, key.c_str(), KEY_ALL_ACCESS);
  RegSetValueExA(k.get(), name, 0, type, static_cast<const BYTE*>(data), size);
}

// Results are ignored since the keys may not exist, as on a first run.
void PanelHarness::DeleteKeys() {
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, panel::Product::SwitchKey().c_str());
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, panel::Product::SwitchKeyWow64().c_str());
  RegDeleteTreeA(HKEY_CURRENT_USER, ("Software\\ASIO\\" + panel::Product::Id()).c_str());
}

// Binary mode keeps line ends as stored. A file that cannot be opened gives an empty string.
std::string Profile(const char* name) {
  std::ifstream in(std::string(ORVI_SOURCE_DIR) + "\\sim\\profiles\\" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace orvi::test
