#pragma once
// A dialog window built from a control table: run modally as the program's
// main window, or created as a child page of another dialog. Derived classes
// override the handlers they need; everything runs on the thread that made
// the window. No exception leaves a handler: the window procedure is a
// boundary.
#include <windows.h>

#include <vector>

#include "panel/framework/dialog_template.h"

namespace orvi::ui {

// What a handler did with a message: handled with a result, or left to the
// dialog manager's default processing.
struct MessageResult {
  bool handled = false;
  LRESULT value = 0;
  static MessageResult Handled(LRESULT value = 0) { return {true, value}; }
  static MessageResult Default() { return {}; }
};

class CDialog {
 public:
  explicit CDialog(const DialogTable& table) : m_table(table) {}
  CDialog(const CDialog&) = delete;
  CDialog& operator=(const CDialog&) = delete;
  // Destroys a window still there, but the derived class's handlers are gone
  // by then: owners call DestroyWindow first when the class has an OnDestroy.
  virtual ~CDialog();

  // Runs the dialog until EndDialog; returns EndDialog's code, or -1 when the
  // window could not be created. The window is destroyed (DestroyWindow)
  // before this returns.
  INT_PTR DoModal(HWND parent = nullptr);
  // Creates the dialog as a child window of `parent`, hidden; false on failure.
  bool CreatePage(HWND parent);
  // Ends a modal run with `code` once the current message has been handled.
  void EndDialog(INT_PTR code);
  // Destroys the window (the handlers see WM_DESTROY); harmless without one.
  virtual BOOL DestroyWindow();

  HWND GetSafeHwnd() const { return m_hWnd; }
  HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }

 protected:
  // Every message passes here first. The default dispatches to the handlers
  // below and leaves anything else to the dialog manager.
  virtual MessageResult WindowProc(UINT message, WPARAM wParam, LPARAM lParam);

  // Return TRUE to let the dialog manager set the focus.
  virtual BOOL OnInitDialog() { return TRUE; }
  // WM_COMMAND; the default ends a modal run on IDOK and IDCANCEL.
  virtual void OnCommand(WORD id, WORD code, HWND control);
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  virtual LRESULT OnNotify(const NMHDR& header) { (void)header; return 0; }
  virtual MessageResult OnTimer(UINT_PTR id) { (void)id; return MessageResult::Default(); }
  virtual void OnVScroll(HWND control, WORD code) { (void)control, (void)code; }
  virtual void OnHScroll(HWND control, WORD code) { (void)control, (void)code; }
  // The window is about to go; its children still exist.
  virtual void OnDestroy() {}

 private:
  static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  MessageResult Dispatch(UINT message, WPARAM wParam, LPARAM lParam);
  HWND Create(HWND parent);

  const DialogTable& m_table;
  std::vector<WORD> m_template;
  HWND m_hWnd = nullptr;
  bool m_bModal = false;
  bool m_bEnded = false;
  INT_PTR m_nResult = 0;
};

// A page of a dialog with tabs: Enter and Escape belong to the dialog around
// it, so they do not end a page.
class CPage : public CDialog {
 public:
  using CDialog::CDialog;

 protected:
  void OnOK() override {}
  void OnCancel() override {}
};

}  // namespace orvi::ui
