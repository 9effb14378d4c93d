/*
 * Ties a window built from an in-memory template to its CDialog object and runs it modally or
 * modeless. Both ways go through Create, which passes the object to DialogProc; from WM_INITDIALOG
 * on, messages travel through WindowProc and Dispatch to the On... handlers. EndDialog, DialogProc
 * and the modal loop share m_bModal and m_bEnded, and m_hWnd is valid from WM_INITDIALOG to
 * WM_NCDESTROY.
 */
#include "panel/framework/dialog.h"

#include "platform/entry_barrier.h"

namespace orvi::ui {

CDialog::~CDialog() {
  if (m_hWnd) CDialog::DestroyWindow();
}

HWND CDialog::Create(HWND parent) {
  m_template = BuildDialogTemplate(m_table);
  return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(m_template.data()),
                                    parent, &CDialog::DialogProc, reinterpret_cast<LPARAM>(this));
}

bool CDialog::CreatePage(HWND parent) {
  return Create(parent) != nullptr;
}

// The modal loop is ours rather than the dialog manager's, so that the window
// is still there for DestroyWindow when the run has ended, as a program's
// shutdown needs it.
INT_PTR CDialog::DoModal(HWND parent) {
  // Set before Create, so that an EndDialog during OnInitDialog only marks the end instead of
  // destroying a window still being created.
  m_bModal = true;
  m_bEnded = false;
  if (!Create(parent)) {
    m_bModal = false;
    return -1;
  }
  // A parent that was already disabled is left disabled afterwards.
  const bool parentEnabled = parent && IsWindowEnabled(parent);
  if (parentEnabled) EnableWindow(parent, FALSE);
  ShowWindow(m_hWnd, SW_SHOW);
  MSG msg;
  while (!m_bEnded) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {  // WM_QUIT: pass it on to whoever runs the next loop
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    if (!m_hWnd || !IsDialogMessageW(m_hWnd, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // Enabled before the dialog goes, so that Windows can activate the parent again rather than
  // another window.
  if (parentEnabled) EnableWindow(parent, TRUE);
  DestroyWindow();
  m_bModal = false;
  return m_nResult;
}

void CDialog::EndDialog(INT_PTR code) {
  m_nResult = code;
  if (m_bModal) {
    m_bEnded = true;
    // GetMessageW blocks while the queue is empty, so the flag alone would go unseen until some
    // other message came.
    if (m_hWnd) PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wake the loop
  } else if (m_hWnd) {
    DestroyWindow();
  }
}

BOOL CDialog::DestroyWindow() {
  if (!m_hWnd) return FALSE;
  return ::DestroyWindow(m_hWnd);
}

void CDialog::OnCommand(WORD id, WORD code, HWND control) {
  (void)code, (void)control;
  // IsDialogMessageW also turns Enter and Escape into these commands, so both keys arrive here
  // without a button click.
  if (id == IDOK) OnOK();
  if (id == IDCANCEL) OnCancel();
}

MessageResult CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
  return Dispatch(message, wParam, lParam);
}

MessageResult CDialog::Dispatch(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return MessageResult::Handled(OnInitDialog());
    case WM_COMMAND:
      OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
      return MessageResult::Handled();
    case WM_NOTIFY:
      return MessageResult::Handled(OnNotify(*reinterpret_cast<const NMHDR*>(lParam)));
    case WM_TIMER:
      return OnTimer(wParam);
    case WM_VSCROLL:
      OnVScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      return MessageResult::Handled();
    case WM_HSCROLL:
      OnHScroll(reinterpret_cast<HWND>(lParam), LOWORD(wParam));
      return MessageResult::Handled();
    case WM_DESTROY:
      OnDestroy();
      return MessageResult::Default();
    default:
      return MessageResult::Default();
  }
}

INT_PTR CALLBACK CDialog::DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CDialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CDialog*>(lParam);
    SetWindowLongPtrW(hwnd, DWLP_USER, lParam);
    self->m_hWnd = hwnd;
  } else {
    self = reinterpret_cast<CDialog*>(GetWindowLongPtrW(hwnd, DWLP_USER));
  }
  // Messages sent during creation before WM_INITDIALOG, such as WM_SETFONT, find no object yet.
  if (!self) return FALSE;
  // Nothing in the panel throws on purpose; an allocation that failed leaves
  // the message unhandled rather than ending the program.
  const MessageResult r = Barrier(
      "a dialog procedure", [&] { return self->WindowProc(message, wParam, lParam); }, MessageResult::Default());
  // The last message of the window: the link is cut in both directions, and a modal loop ends even
  // when the window was destroyed without EndDialog.
  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hwnd, DWLP_USER, 0);
    self->m_hWnd = nullptr;
    if (self->m_bModal) self->m_bEnded = true;
    return FALSE;
  }
  if (!r.handled) return FALSE;
  // For WM_INITDIALOG the return value itself tells the dialog manager whether to set the default
  // focus; other results go through DWLP_MSGRESULT, with TRUE meaning handled.
  if (message == WM_INITDIALOG) return r.value;
  SetWindowLongPtrW(hwnd, DWLP_MSGRESULT, r.value);
  return TRUE;
}

}  // namespace orvi::ui
