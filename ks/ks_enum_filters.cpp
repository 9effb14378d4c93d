/*
 * Walks the present device interfaces of one category, drops those without an enabled alias in the
 * other categories, and opens the rest as render filters with their pins read. Each run of
 * EnumFilters first deletes the filters of the run before, so pointers taken from m_listFilters
 * don't outlive the next call. The list owns its filters, and deleting them also closes their
 * handles.
 */
#include "ks/ks_enum_filters.h"

#include "ks/ks_trace.h"
#include "platform/device_api.h"

namespace orvi {

namespace {

// Room for the detail header and a path of 520 characters.
constexpr DWORD kDetailSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) + 520;

// Whether the interface has an enabled alias in every further category.
bool HasEnabledAliases(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& data, const GUID* categories, ULONG count) {
  // Entry 0 is the category being enumerated, so the check starts at 1; with a single category
  // every interface passes.
  for (ULONG i = 1; i < count; ++i) {
    SP_DEVICE_INTERFACE_DATA alias = {};
    alias.cbSize = sizeof alias;
    if (!dev::SetupDiGetDeviceInterfaceAlias(set, &data, &categories[i], &alias)) {
      KsTracePrint(KSTRACE_NOTE, "Failed to get requested DeviceInterfaceAlias");
      return false;
    }
    // No flag at all, or SPINT_REMOVED among them, counts as disabled; one such alias rules the
    // interface out.
    if (alias.Flags == 0 || (alias.Flags & SPINT_REMOVED)) {
      KsTracePrint(KSTRACE_NOTE, "DeviceInterfaceAlias disabled.");
      return false;
    }
  }
  return true;
}

}  // namespace

CKsEnumFilters::CKsEnumFilters(HRESULT* phr) {
  KsTraceEnter("CKsEnumFilters::CKsEnumFilters()");
  if (phr) *phr = S_OK;
  KsTraceLeaveResult("CKsEnumFilters::CKsEnumFilters", S_OK);
}

CKsEnumFilters::~CKsEnumFilters() {
  KsTraceEnter("CKsEnumFilters::~CKsEnumFilters()");
  HRESULT hr = DestroyLists();
  KsTraceLeaveResult("CKsEnumFilters::~CKsEnumFilters", hr);
}

HRESULT CKsEnumFilters::DestroyLists() {
  KsTraceEnter("CKsEnumFilters::DestroyLists()");
  DeleteAll(m_listFilters);
  KsTraceLeaveResult("CKsEnumFilters::DestroyLists", S_OK);
  return S_OK;
}

HRESULT CKsEnumFilters::EnumFilters(const GUID* aguidCategories, ULONG cCategories) {
  KsTraceEnter("CKsEnumFilters::EnumFilters()");
  orvi::UniqueDevInfo set;
  HRESULT hr = DestroyLists();
  // Without a usable first category nothing is enumerated, and the empty list gives E_FAIL at the
  // end.
  if (SUCCEEDED(hr) && aguidCategories && cCategories > 0 && !IsEqualGUID(aguidCategories[0], GUID_NULL)) {
    set.reset(dev::SetupDiGetClassDevsA(&aguidCategories[0], nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
    if (!set) {
      KsTracePrint(KSTRACE_ENUM, "No devices found");
      hr = E_FAIL;
    } else {
      SP_DEVICE_INTERFACE_DATA data = {};
      data.cbSize = sizeof data;
      for (DWORD index = 0; dev::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &aguidCategories[0], index, &data);
           ++index) {
        auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(KsAlloc(kDetailSize));
        if (!detail) {
          KsTracePrint(KSTRACE_ENUM, "Failed to allocate SP_DEVICE_INTERFACE_DETAIL_DATA structure");
          // Ends the walk with this error, but the filters already kept stay in the list.
          hr = E_OUTOFMEMORY;
          break;
        }
        // SetupAPI expects the size of the fixed structure here, not of the whole buffer, which is
        // passed separately as kDetailSize.
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (dev::SetupDiGetDeviceInterfaceDetailA(set.get(), &data, detail, kDetailSize, nullptr, &device) &&
            HasEnabledAliases(set.get(), data, aguidCategories, cCategories)) {
          KsPtr<CKsAudRenFilter> filter = OpenAudioFilter<CKsAudRenFilter>(detail->DevicePath, "", kPinsOnly);
          // A filter that can't be opened or kept is only traced; hr is untouched, so the other
          // interfaces still count.
          if (!filter || !TakeInto(m_listFilters, std::move(filter))) {
            KsTracePrint(KSTRACE_ERROR, "Failed to create filter for %s", detail->DevicePath);
          }
        }
        // The filter copied the path into its own member, so the buffer can go.
        KsFree(detail);
      }
    }
  }
  set.reset();
  if (SUCCEEDED(hr) && m_listFilters.IsEmpty()) hr = E_FAIL;
  KsTraceLeaveResult("CKsEnumFilters::EnumFilters", hr);
  return hr;
}

}  // namespace orvi
