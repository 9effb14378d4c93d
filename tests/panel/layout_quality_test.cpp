// What a person sees of each view: no two visible controls overlap, no
// caption is wider than its control, and every address field shows three
// digits. Read from the real windows, in the
// dialog's own font, for each layout and page.
#include <windows.h>
#include <commctrl.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/framework/controls.h"
#include "panel/model/product.h"
#include "panel/views/dialog_tables.h"
#include "sim/lab_state.h"
#include "status_block/shared_status_block.h"
#include "tests/panel/panel_harness.h"

namespace {

using namespace orvi::panel;
using orvi::test::PanelHarness;

struct Control {
  HWND hwnd;
  int id;
  std::string cls;
  std::string text;
  RECT rect;  // in the parent's client coordinates
  LONG style;
};

std::vector<Control> VisibleControls(HWND parent) {
  std::vector<Control> controls;
  for (HWND w = GetWindow(parent, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (!(GetWindowLongA(w, GWL_STYLE) & WS_VISIBLE)) continue;
    Control c{w, GetDlgCtrlID(w), {}, {}, {}, GetWindowLongA(w, GWL_STYLE)};
    char buffer[256] = "";
    GetClassNameA(w, buffer, sizeof buffer);
    c.cls = buffer;
    GetWindowTextA(w, buffer, sizeof buffer);
    c.text = buffer;
    GetWindowRect(w, &c.rect);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&c.rect), 2);
    controls.push_back(c);
  }
  return controls;
}

bool IsPage(const Control& c) { return c.cls == "#32770"; }
bool IsGroupBox(const Control& c) { return c.cls == "Button" && (c.style & BS_TYPEMASK) == BS_GROUPBOX; }
bool Inside(const RECT& inner, const RECT& outer) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top && inner.bottom <= outer.bottom;
}

// Width of a caption in the control's font; what the control leaves for it.
int TextWidth(const Control& c) {
  HDC dc = GetDC(c.hwnd);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(c.hwnd, WM_GETFONT, 0, 0)));
  SIZE size{};
  GetTextExtentPoint32A(dc, c.text.c_str(), static_cast<int>(c.text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(c.hwnd, dc);
  return size.cx;
}
int RoomForText(const Control& c) {
  const int width = c.rect.right - c.rect.left;
  if (c.cls != "Button") return width;
  const LONG type = c.style & BS_TYPEMASK;
  const bool pushLike = (c.style & BS_PUSHLIKE) || type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
  if (pushLike) return width - 6;
  if (type == BS_GROUPBOX) return width - 16;
  return width - GetSystemMetrics(SM_CXMENUCHECK) - 4;  // a check box or radio button's glyph
}

// Each of an address control's four fields shows three digits whole.
void ExpectAddressFieldsFit(const Control& address, const std::string& where) {
  int fields = 0;
  for (HWND field = GetWindow(address.hwnd, GW_CHILD); field; field = GetWindow(field, GW_HWNDNEXT), ++fields) {
    RECT client;
    GetClientRect(field, &client);
    const LRESULT margins = SendMessageA(field, EM_GETMARGINS, 0, 0);
    const int room = client.right - LOWORD(margins) - HIWORD(margins);
    EXPECT_LE(TextWidth(Control{field, 0, "Edit", "255", {}, 0}), room)
        << where << ": field " << fields << " of address control " << address.id << " clips three digits (" << client.right
        << " pixels wide, margins " << LOWORD(margins) << " and " << HIWORD(margins) << ")";
  }
  EXPECT_EQ(fields, 4) << where << ": address control " << address.id;
}

// Checks the visible controls of `parent`; pages are checked on their own.
void ExpectTidy(HWND parent, const std::string& where) {
  const std::vector<Control> controls = VisibleControls(parent);
  for (size_t i = 0; i < controls.size(); ++i) {
    const Control& a = controls[i];
    if (IsPage(a)) continue;
    if (!a.text.empty()) {
      EXPECT_LE(TextWidth(a), RoomForText(a)) << where << ": \"" << a.text << "\" (" << a.id << ") is clipped";
    }
    if (a.cls == WC_IPADDRESSA) ExpectAddressFieldsFit(a, where);
    for (size_t j = i + 1; j < controls.size(); ++j) {
      const Control& b = controls[j];
      if (IsPage(b)) continue;
      if ((IsGroupBox(a) && Inside(b.rect, a.rect)) || (IsGroupBox(b) && Inside(a.rect, b.rect))) continue;
      RECT both;
      EXPECT_FALSE(IntersectRect(&both, &a.rect, &b.rect))
          << where << ": " << a.id << " \"" << a.text << "\" overlaps " << b.id << " \"" << b.text << "\"";
    }
  }
}

// Each page shown over the strip, and the parts of the dialog beside it.
void ExpectViewTidy(PanelHarness& panel, const std::string& view) {
  ExpectTidy(panel.Window(), view);
  for (const Control& c : VisibleControls(panel.Window())) {
    if (!IsPage(c)) continue;
    ExpectTidy(c.hwnd, view + ", page");
    // A page lies within its strip's display area.
    for (int strip : {IDC_TAB_PLAYBACK, IDC_TAB_ASIO}) {
      HWND s = GetDlgItem(panel.Window(), strip);
      if (!IsWindowVisible(s)) continue;
      RECT r;
      GetWindowRect(s, &r);
      MapWindowPoints(nullptr, panel.Window(), reinterpret_cast<POINT*>(&r), 2);
      EXPECT_TRUE(Inside(c.rect, r)) << view << ": a page lies outside its strip";
    }
  }
}

using LayoutQualityTest = orvi::test::PanelTest;

TEST_F(LayoutQualityTest, EveryViewIsTidy) {
  orvi::sim::Lab::Unplug();
  ASSERT_TRUE(panel.Start());
  ExpectViewTidy(panel, "no device");
  ASSERT_TRUE(panel.Stop());

  std::string error;
  ASSERT_TRUE(orvi::sim::Lab::Plug("{}", error)) << error;
  PanelHarness::SetSwitch("PlayRecPP", 1);
  PanelHarness::SetSwitch("RmtCtrlPP", 1);
  PanelHarness withDevice;
  ASSERT_TRUE(withDevice.Start());
  // The remote-control page is never shown, but it is a page all the same.
  ExpectTidy(withDevice.PageWindow(&CNimboACPLDlg::m_pPageRemote), "remote-control page");
  ExpectViewTidy(withDevice, "Playback layout");
  withDevice.Command(IDC_ASIO_BUTTON);
  ExpectViewTidy(withDevice, "ASIO layout, Record");
  orvi::ui::TabSelect(withDevice.Window(), IDC_TAB_ASIO, 1);
  NMHDR change{GetDlgItem(withDevice.Window(), IDC_TAB_ASIO), IDC_TAB_ASIO, static_cast<UINT>(TCN_SELCHANGE)};
  withDevice.Send(WM_NOTIFY, IDC_TAB_ASIO, reinterpret_cast<LPARAM>(&change));
  ExpectViewTidy(withDevice, "ASIO layout, ASIO");
  // The ASIO page with every depth offered and a stream running.
  orvi::SharedStatusBlock driver;  // the block as a driver writes it
  ASSERT_TRUE(driver.OpenOrCreate(orvi::panel::Product::StatusBlockName()));
  withDevice.OnUi([&] {
    using B = orvi::DriverStatusBlock;
    driver.Store(&B::dwSupportedBits, 0xE);
    driver.Store(&B::dwState, orvi::kDriverRunning);
    driver.Store(&B::dwSampleRate, 352800);
    driver.Store(&B::dwBitsPerSample, 32);
    driver.Store(&B::dwBufferSize, 176400);
    driver.Store(&B::dwDsdStream, 1);
    driver.Store(&B::dwDsd256, 1);
    driver.StoreDeviceName("Speakers (Orvi Q-7x USB Audio Device)");
    withDevice.Dialog().m_pPageAsio->Refresh();
  });
  ExpectViewTidy(withDevice, "ASIO layout, ASIO, DSD256 running");
  // The network settings dialog, over the main one.
  PostMessageA(withDevice.Window(), WM_COMMAND, MAKEWPARAM(IDC_NETWORK_SETTING, BN_CLICKED), 0);
  HWND dialog = withDevice.WaitForDialog("Network Setting (Remote Control)", 5000);
  ASSERT_TRUE(dialog);
  ExpectTidy(dialog, "network settings");
  // Its caption fits its title bar.
  RECT frame;
  GetWindowRect(dialog, &frame);
  EXPECT_LT(TextWidth(Control{dialog, 0, "", "Network Setting (Remote Control)", {}, 0}) + 2 * GetSystemMetrics(SM_CXSIZE),
            frame.right - frame.left);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  EXPECT_TRUE(withDevice.Stop());
}

}  // namespace
