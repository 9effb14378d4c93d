#pragma once
// The control panel's main dialog, run on a user-interface thread of its own
// in the test process, as the program runs it: the test thread drives it with
// the window messages a user, the shell or the system would send and reads its
// controls back. Each harness gives the panel a product identifier of its own
// (window title, status block, registry keys), so that tests running at the
// same time never meet.
#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "panel/views/main_dialog.h"

namespace orvi::test {

class PanelHarness {
 public:
  PanelHarness();
  ~PanelHarness();
  PanelHarness(const PanelHarness&) = delete;
  PanelHarness& operator=(const PanelHarness&) = delete;

  // Starts the dialog and waits until it runs; false when it did not come up.
  bool Start();
  // Ends the dialog as "Exit" does and waits for its thread; true when it ended.
  bool Stop();

  // Runs `work` on the dialog's thread, between two of its messages.
  void OnUi(const std::function<void()>& work);
  // The window of the page the dialog holds in `member`; null without one.
  template <typename Page>
  HWND PageWindow(Page* panel::CNimboACPLDlg::*member) {
    HWND window = nullptr;
    OnUi([&] {
      if (Page* page = m_dialog.get()->*member) window = page->GetSafeHwnd();
    });
    return window;
  }
  panel::CNimboACPLDlg& Dialog() { return *m_dialog; }
  HWND Window() const { return m_hwnd; }
  LRESULT Send(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
  // A message to the panel model's mailbox, as Windows and the model's
  // threads deliver them.
  LRESULT SendToModel(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
  panel::PanelModel& Model() { return m_dialog->Model(); }
  void Command(WORD id, WORD code = 0) const;
  // Lets the dialog's thread handle everything posted to it so far: a marker
  // posted after it comes out of the same queue last.
  void Settle();
  // One tick of the one-second poll, as the system sends it, the device
  // worker's answers to it and what it posted.
  void Tick();
  // The user drags slider `id` of `page` to `position` and lets go. The
  // trackbar moves and notifies its page in one step on the dialog's thread,
  // so nothing posted meanwhile (a level notification) comes in between.
  void DragSlider(HWND page, int id, int position);

  // A dialog the panel opened over its window (titled `title`, shown), once
  // it is up; null when none came within `ms`. Only the panel's own thread's
  // windows count: other test programs may show a dialog of the same title.
  HWND WaitForDialog(const char* title, DWORD ms) const;

  // A control of the dialog or of a page, read as the user sees it.
  std::string Text(int id) const;
  bool Visible(int id) const;
  std::vector<std::string> Tabs(int strip) const;

  // Page switches under the product's HKLM key (or its 32-bit view), written
  // before Start; a value of any type and size.
  static void SetSwitch(const char* name, DWORD type, const void* data, DWORD size, bool wow64 = false);
  static void SetSwitch(const char* name, DWORD value) { SetSwitch(name, REG_DWORD, &value, sizeof value); }
  static void DeleteKeys();

  const std::string& Product() const { return m_product; }

 private:
  void Run();

  std::string m_product;
  std::unique_ptr<panel::CNimboACPLDlg> m_dialog;
  std::thread m_thread;
  HWND m_helper = nullptr;  // runs OnUi work on the dialog's thread
  HWND m_hwnd = nullptr;
  HANDLE m_ready = nullptr;
  INT_PTR m_result = 0;
};

// A test with a panel of its own: the device plugged and no page switch or
// setting left from before; afterwards the panel ended and all of it undone.
class PanelTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  PanelHarness panel;
};

// A test of the pages against the device's endpoints: the Playback and Record
// pages switched on, and `other`, another program's view of the same
// endpoints, to read and change them behind the panel's back.
class EndpointPageTest : public PanelTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  panel::CEndpointManager other{nullptr};
};

// The text of the simulated device's profile `name` (sim/profiles).
std::string Profile(const char* name);

// A shown top-level window of `thread` titled `title`; null when there is none.
HWND ShownWindowOfThread(DWORD thread, const char* title);
// A shown control of `parent` (at any depth) showing `text`; null when none does.
HWND ShownChildWithText(HWND parent, const char* text);

// Waits up to `ms` for `condition`, letting the test thread's messages through.
bool WaitUntil(const std::function<bool()>& condition, DWORD ms);

}  // namespace orvi::test
