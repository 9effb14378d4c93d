// The lab flavour's CoCreateInstance: the endpoint enumerator is the lab's,
// every other class is COM's.
#include "platform/device_api.h"
#include "sim/endpoints/core_audio.h"
#include "sim/endpoints/endpoints.h"

namespace dev {

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, LPVOID* out) {
  if (!IsEqualCLSID(clsid, CLSID_MMDeviceEnumerator)) return ::CoCreateInstance(clsid, outer, context, iid, out);
  if (!out) return E_POINTER;
  *out = nullptr;
  if (outer) return CLASS_E_NOAGGREGATION;
  // The enumerator is an in-process server.
  if (!(context & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  return orvi::sim::endpoints::CreateEnumerator(iid, out);
}

}  // namespace dev
