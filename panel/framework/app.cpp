/*
 * Registers the common control classes, then runs a message loop until WM_QUIT if InitInstance
 * asks for one.
 */
#include "panel/framework/app.h"

#include <windows.h>
#include <commctrl.h>

namespace orvi::ui {

int CApp::Run() {
  INITCOMMONCONTROLSEX controls{sizeof controls, 0xFF};  // every class
  InitCommonControlsEx(&controls);
  InitCommonControlsEx(&(controls = {sizeof controls, ICC_INTERNET_CLASSES}));  // the IP address control
  if (!InitInstance()) return 0;
  MSG msg;
  // GetMessageW returns -1 on failure, which also ends the loop.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return static_cast<int>(msg.wParam);
}

}  // namespace orvi::ui
