// The driver DLL's entry points: what COM and regsvr32 call.
#include <windows.h>
#include <unknwn.h>

#include "asio/class_factory.h"
#include "platform/entry_barrier.h"
#include "asio/module.h"
#include "asio/registration.h"
#include "ks/ks_heap.h"

using orvi::CAsioClsFactory;

extern "C" {

BOOL WINAPI DllMain(HINSTANCE hInstance, DWORD reason, LPVOID /*reserved*/) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      orvi::g_hModule = hInstance;
      // The driver's objects and the kernel-streaming objects come from a
      // heap of the driver's own; without one they use the process heap.
      orvi::g_hHeap = HeapCreate(0, 64 * 1024, 0);
      orvi::KsSetHeap(orvi::g_hHeap);
      DisableThreadLibraryCalls(hInstance);
      break;
    case DLL_PROCESS_DETACH:
      if (orvi::g_hHeap) {
        orvi::KsSetHeap(nullptr);
        HeapDestroy(orvi::g_hHeap);
        orvi::g_hHeap = nullptr;
      }
      break;
    default:
      break;
  }
  return TRUE;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  return orvi::g_cLocks > 0 || orvi::g_cObjects != 0 ? S_FALSE : S_OK;
}

// The class identifier is made at registration, so the factory takes any.
HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return orvi::ComEntry("DllGetClassObject", [&] {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    CAsioClsFactory* factory = new CAsioClsFactory(rclsid);
    if (!factory) return E_FAIL;
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
  });
}

HRESULT STDAPICALLTYPE DllRegisterServer() {
  return orvi::ComEntry("DllRegisterServer", [] {
    const std::string path = orvi::ModulePath();
    if (path.empty()) return E_FAIL;
    return orvi::RegisterDriver(path.c_str(), ORVI_PRODUCT);
  });
}

HRESULT STDAPICALLTYPE DllUnregisterServer() {
  return orvi::ComEntry("DllUnregisterServer", [] { return orvi::UnregisterDriver(ORVI_PRODUCT); });
}

}  // extern "C"
