/*
 * Turns requests into window messages or calls on the control found by its id. No state is kept
 * here: text, selection and ranges live in the controls themselves. Strings go through the ANSI
 * calls, so they are in the process's ANSI code page. The messages are sent, not posted, which is
 * why pointers to local buffers and structures can be passed along.
 */
#include "panel/framework/controls.h"

#include <commctrl.h>

#include <array>

namespace orvi::ui {

void SetText(HWND dialog, int id, const char* text) { SetDlgItemTextA(dialog, id, text); }

std::string GetText(HWND dialog, int id) {
  // Room for 511 characters and the terminator; longer text comes back cut, and a missing control
  // gives an empty string.
  std::array<char, 512> text{};
  GetDlgItemTextA(dialog, id, text.data(), static_cast<int>(text.size()));
  return text.data();
}

void Show(HWND dialog, int id, bool shown) { ShowWindow(GetDlgItem(dialog, id), shown ? SW_SHOW : SW_HIDE); }

bool IsShown(HWND dialog, int id) {
  // Reads the control's own style bit; IsWindowVisible would also answer false while the dialog
  // itself is hidden.
  return (GetWindowLongW(GetDlgItem(dialog, id), GWL_STYLE) & WS_VISIBLE) != 0;
}

void Enable(HWND dialog, int id, bool enabled) { EnableWindow(GetDlgItem(dialog, id), enabled); }

void SetChecked(HWND dialog, int id, bool checked) {
  SendDlgItemMessageA(dialog, id, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool IsChecked(HWND dialog, int id) {
  // A three-state box in its indeterminate state counts as unchecked.
  return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void ComboAdd(HWND dialog, int id, const char* text) {
  SendDlgItemMessageA(dialog, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
}

void ComboInsert(HWND dialog, int id, int position, const char* text) {
  // Unlike CB_ADDSTRING, this does not sort the list, even with the CBS_SORT style; position -1
  // appends.
  SendDlgItemMessageA(dialog, id, CB_INSERTSTRING, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(text));
}

void ComboClear(HWND dialog, int id) { SendDlgItemMessageA(dialog, id, CB_RESETCONTENT, 0, 0); }

int ComboCount(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCOUNT, 0, 0)); }

int ComboSelection(HWND dialog, int id) {
  return static_cast<int>(SendDlgItemMessageA(dialog, id, CB_GETCURSEL, 0, 0));
}

void ComboSelect(HWND dialog, int id, int position) {
  SendDlgItemMessageA(dialog, id, CB_SETCURSEL, static_cast<WPARAM>(position), 0);
}

std::string ComboItemText(HWND dialog, int id, int position) {
  const LRESULT length = SendDlgItemMessageA(dialog, id, CB_GETLBTEXTLEN, static_cast<WPARAM>(position), 0);
  // CB_ERR is negative: the position names no item.
  if (length < 0) return {};
  // CB_GETLBTEXT writes a terminator too, so a text of 5 characters gets a 6-byte buffer and is
  // cut back to 5 below.
  std::string text(static_cast<size_t>(length) + 1, '\0');
  SendDlgItemMessageA(dialog, id, CB_GETLBTEXT, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<size_t>(length));
  return text;
}

void TabInsert(HWND dialog, int id, int position, const char* caption) {
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = const_cast<char*>(caption);
  SendDlgItemMessageA(dialog, id, TCM_INSERTITEMA, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&item));
}

void TabDeleteAll(HWND dialog, int id) { SendDlgItemMessageA(dialog, id, TCM_DELETEALLITEMS, 0, 0); }

int TabCount(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, TCM_GETITEMCOUNT, 0, 0)); }

int TabSelection(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, TCM_GETCURSEL, 0, 0)); }

void TabSelect(HWND dialog, int id, int position) {
  SendDlgItemMessageA(dialog, id, TCM_SETCURSEL, static_cast<WPARAM>(position), 0);
}

void TabSetFocusItem(HWND dialog, int id, int position) {
  // Unlike TCM_SETCURSEL, this also notifies the parent of the selection change when the tab strip
  // lacks the button style.
  SendDlgItemMessageA(dialog, id, TCM_SETCURFOCUS, static_cast<WPARAM>(position), 0);
}

std::string TabCaption(HWND dialog, int id, int position) {
  std::array<char, 64> text{};
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text.data();
  item.cchTextMax = static_cast<int>(text.size());
  if (!SendDlgItemMessageA(dialog, id, TCM_GETITEMA, static_cast<WPARAM>(position), reinterpret_cast<LPARAM>(&item)))
    return {};
  text.back() = '\0';
  // The control may point pszText at its own storage instead of filling the buffer, so the result
  // is read through the item.
  return item.pszText;
}

void SliderSetRange(HWND dialog, int id, int minimum, int maximum) {
  // FALSE holds back the redraw, so the slider is drawn once, with both ends set.
  SendDlgItemMessageA(dialog, id, TBM_SETRANGEMIN, FALSE, minimum);
  SendDlgItemMessageA(dialog, id, TBM_SETRANGEMAX, TRUE, maximum);
}

void SliderSetPosition(HWND dialog, int id, int position) {
  SendDlgItemMessageA(dialog, id, TBM_SETPOS, TRUE, position);
}

int SliderPosition(HWND dialog, int id) { return static_cast<int>(SendDlgItemMessageA(dialog, id, TBM_GETPOS, 0, 0)); }

RECT ItemRect(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  // Treats the RECT as its two corner points and maps both from screen coordinates.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

void SetIpAddress(HWND dialog, int id, uint32_t address) {
  HWND field = GetDlgItem(dialog, id);
  DWORD shown = 0;
  if (!SendMessageA(field, IPM_ISBLANK, 0, 0) && SendMessageA(field, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&shown)) == 4 &&
      shown == address)
    return;
  SendMessageA(field, IPM_SETADDRESS, 0, static_cast<LPARAM>(address));
}

void ClearIpAddress(HWND dialog, int id) {
  HWND field = GetDlgItem(dialog, id);
  if (!SendMessageA(field, IPM_ISBLANK, 0, 0)) SendMessageA(field, IPM_CLEARADDRESS, 0, 0);
}

void FitIpAddressFields(HWND dialog) {
  for (HWND control = GetWindow(dialog, GW_CHILD); control; control = GetWindow(control, GW_HWNDNEXT)) {
    char name[32] = "";
    if (!GetClassNameA(control, name, sizeof name) || lstrcmpiA(name, WC_IPADDRESSA) != 0) continue;
    // The edit boxes are children of the address control, one level below the dialog's own
    // children.
    for (HWND field = GetWindow(control, GW_CHILD); field; field = GetWindow(field, GW_HWNDNEXT))
      SendMessageA(field, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, MAKELPARAM(0, 0));
  }
}

}  // namespace orvi::ui
