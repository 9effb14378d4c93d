#include "asio/class_factory.h"

#include "asio/driver_object.h"
#include "platform/entry_barrier.h"
#include "asio/module.h"
#include "platform/com_ptr.h"

namespace orvi {

HRESULT CreateDriverObject(REFCLSID clsid, const char* product, REFIID riid, void** ppv) {
  return ComEntry("CreateDriverObject", [&] {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    auto* driver = new CAsioSample(nullptr, clsid, product);
    driver->AddRef();
    // Leaves the caller's reference, if it got one; else destroys the driver.
    const ComPtr<CAsioSample> held(driver);
    const HRESULT hr = driver->DiscoverDevice();
    return SUCCEEDED(hr) ? driver->NonDelegatingQueryInterface(riid, ppv) : hr;
  });
}

CAsioClsFactory::CAsioClsFactory(REFCLSID clsid) : CUnknown(nullptr), m_clsid(clsid) {}

HRESULT STDMETHODCALLTYPE CAsioClsFactory::QueryInterface(REFIID riid, void** ppv) {
  return GetOwner()->QueryInterface(riid, ppv);
}

ULONG STDMETHODCALLTYPE CAsioClsFactory::AddRef() { return GetOwner()->AddRef(); }

ULONG STDMETHODCALLTYPE CAsioClsFactory::Release() { return GetOwner()->Release(); }

HRESULT STDMETHODCALLTYPE CAsioClsFactory::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
    return GetInterface(static_cast<IClassFactory*>(this), ppv);
  }
  *ppv = nullptr;
  return E_FAIL;
}

HRESULT STDMETHODCALLTYPE CAsioClsFactory::CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  // An aggregated driver would count its references in the outer object, so
  // the driver object could never be destroyed when it finds no device.
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;

  return CreateDriverObject(m_clsid, ORVI_PRODUCT, riid, ppv);
}

HRESULT STDMETHODCALLTYPE CAsioClsFactory::LockServer(BOOL fLock) {
  if (fLock) {
    InterlockedIncrement(&g_cLocks);
    return S_OK;
  }
  // An unlock without a lock must not let the count go negative, or a later
  // lock would leave it at 0 and the DLL could be unloaded under its holder.
  LONG count = g_cLocks;
  while (count > 0) {
    const LONG seen = InterlockedCompareExchange(&g_cLocks, count - 1, count);
    if (seen == count) break;
    count = seen;
  }
  return S_OK;
}

}  // namespace orvi
