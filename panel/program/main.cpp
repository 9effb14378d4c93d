// <product>ACPL.exe: the control panel program.
#include <windows.h>
#include <objbase.h>

#include "panel/framework/app.h"
#include "panel/views/main_dialog.h"
#include "panel/model/product.h"

#ifndef ORVI_PRODUCT
#error "the program is built for the build's product identifier"
#endif

namespace orvi::panel {

class CNimboACPLApp : public ui::CApp {
 protected:
  bool InitInstance() override {
    // Only one panel runs: a second start brings the first one up.
    if (HWND running = FindWindowA(nullptr, Product::WindowTitle().c_str())) {
      // A hidden panel is shown too: someone who starts the program again wants to see it.
      if (!IsWindowVisible(running)) ShowWindow(running, SW_RESTORE);
      SetForegroundWindow(running);
      return false;
    }
    // The endpoint manager uses COM on this thread.
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
      CNimboACPLDlg dialog;
      dialog.DoModal();
    }
    if (SUCCEEDED(com)) CoUninitialize();
    return false;
  }
};

}  // namespace orvi::panel

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  orvi::panel::Product::SetId(ORVI_PRODUCT);
  orvi::panel::CNimboACPLApp app;
  return app.Run();
}
