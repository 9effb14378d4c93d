#pragma once
// The panel's icon in the notification area: its tip says whether the device
// is there, a double click brings the window back, a right click offers
// "Hide" or "Show", and "Exit".
#include <windows.h>
#include <shellapi.h>

#include "panel/model/messages.h"

namespace orvi::panel {

inline constexpr UINT kTrayIconId = 50;
inline constexpr int kMainIconId = 128;
// The ANSI record of shell 5.0 and later, and of the version-2 shell before it.
inline constexpr DWORD kTrayRecordSize = 508;
inline constexpr DWORD kTrayRecordSizeV2 = 488;

class CTrayIcon {
 public:
  CTrayIcon() = default;
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;
  ~CTrayIcon() { RemoveTrayIcon(); }

  // Adds the icon for `window` with the tip `tip`. A failed add is not
  // reported: the program runs on without an icon.
  void AddTrayIcon(HWND window, const char* tip);
  // Changes the tip (cut to 127 characters).
  void SetTrayTip(const char* tip);
  // Deletes the icon; asking again is harmless.
  void RemoveTrayIcon();
  // Pops up the menu at the cursor; the choice reaches `window` as a command.
  static void ShowTrayMenu(HWND window);

  const NOTIFYICONDATAA& Record() const { return m_nid; }
  bool Added() const { return m_bTrayAdded; }

  // The record size for a shell library of version major * 65536 + minor
  // (0 when its version could not be read).
  static DWORD RecordSizeFor(DWORD shellVersion);
  static DWORD ShellVersion();

 private:
  HICON LoadMainIcon() const;
  void DropIcon();

  NOTIFYICONDATAA m_nid{};
  bool m_bTrayAdded = false;
};

}  // namespace orvi::panel
