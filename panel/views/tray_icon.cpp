#include "panel/views/tray_icon.h"

#include <shlwapi.h>

#include <algorithm>
#include <cstring>

#include "platform/unique_handle.h"

namespace orvi::panel {

static_assert(sizeof(NOTIFYICONDATAA) >= kTrayRecordSize, "the shell headers' record is the full ANSI record");

DWORD CTrayIcon::ShellVersion() {
  const UniqueModule shell(LoadLibraryA("Shell32.dll"));
  if (!shell) return 0;
  DWORD version = 0;
  auto getVersion =
      reinterpret_cast<DLLGETVERSIONPROC>(reinterpret_cast<void*>(GetProcAddress(shell.get(), "DllGetVersion")));
  if (getVersion) {
    DLLVERSIONINFO info{};
    info.cbSize = sizeof info;  // 20 bytes
    if (SUCCEEDED(getVersion(&info))) version = info.dwMajorVersion * 65536 + info.dwMinorVersion;
  }
  return version;
}

DWORD CTrayIcon::RecordSizeFor(DWORD shellVersion) {
  return shellVersion >= 0x50000 ? kTrayRecordSize : kTrayRecordSizeV2;
}

HICON CTrayIcon::LoadMainIcon() const {
  return LoadIconA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(kMainIconId));
}

// The record holds the icon only for the shell call that needs it.
void CTrayIcon::DropIcon() {
  if (m_nid.hIcon && DestroyIcon(m_nid.hIcon)) m_nid.hIcon = nullptr;
}

void CTrayIcon::AddTrayIcon(HWND window, const char* tip) {
  std::memset(&m_nid, 0, sizeof m_nid);
  m_nid.cbSize = RecordSizeFor(ShellVersion());
  m_nid.hWnd = window;
  m_nid.uID = kTrayIconId;
  m_nid.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  m_nid.hIcon = LoadMainIcon();
  m_nid.uCallbackMessage = WMU_TRAY_NOTIFY;
  lstrcpynA(m_nid.szTip, tip, sizeof m_nid.szTip);
  Shell_NotifyIconA(NIM_ADD, &m_nid);
  DropIcon();
  m_bTrayAdded = true;
}

void CTrayIcon::SetTrayTip(const char* tip) {
  m_nid.hIcon = LoadMainIcon();
  lstrcpynA(m_nid.szTip, tip ? tip : "", sizeof m_nid.szTip);
  Shell_NotifyIconA(NIM_MODIFY, &m_nid);
  DropIcon();
}

void CTrayIcon::RemoveTrayIcon() {
  if (!m_bTrayAdded) return;
  m_nid.uFlags = 0;
  Shell_NotifyIconA(NIM_DELETE, &m_nid);
}

void CTrayIcon::ShowTrayMenu(HWND window) {
  POINT cursor{};
  GetCursorPos(&cursor);
  const UniqueMenu menu(CreatePopupMenu());
  if (!menu) return;
  if (IsWindowVisible(window)) {
    AppendMenuA(menu.get(), MF_STRING, IDC_TRAY_HIDE, "Hide");
  } else {
    AppendMenuA(menu.get(), MF_STRING, IDC_TRAY_SHOW, "Show");
  }
  AppendMenuA(menu.get(), MF_STRING, IDC_TRAY_EXIT, "Exit");
  SetForegroundWindow(window);
  TrackPopupMenu(menu.get(), TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, window, nullptr);
}

}  // namespace orvi::panel
