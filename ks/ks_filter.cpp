/*
 * Opens a KS filter by its device path and takes stock of its pins and topology nodes. Instantiate
 * has to succeed before the enumerations, since their requests go to m_handle. EnumeratePins fills
 * m_listPins, which owns the pins, and ClassifyPins then enters the same pointers in the class
 * lists, which own nothing. Whatever deletes pins must therefore empty those lists as well, as
 * DeletePins does.
 */
#include "ks/ks_filter.h"

#include <cstring>

#include "common/bounded_text.h"
#include "ks/ks_heap.h"
#include "ks/ks_pin.h"
#include "ks/ks_ptr.h"
#include "ks/ks_trace.h"
#include "platform/device_api.h"

namespace orvi {

namespace {

// The request both pin readers send: a KS property header followed by the pin id.
// KSPROPERTY_PIN_CTYPES concerns the whole filter, so its callers simply pass pin 0.
KSP_PIN PinProperty(ULONG nPinId, ULONG nProperty) {
  KSP_PIN ksPProp = {};
  ksPProp.Property.Set = KSPROPSETID_Pin;
  ksPProp.Property.Id = nProperty;
  ksPProp.Property.Flags = KSPROPERTY_TYPE_GET;
  ksPProp.PinId = nPinId;
  ksPProp.Reserved = 0;
  return ksPProp;
}

}  // namespace

CKsFilter::CKsFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, HRESULT* phr)
    : m_eFilterType(KS_FILTER_GENERIC), m_szSymbolicLink{}, m_szFriendlyName{} {
  KsTraceEnter("CKsFilter::CKsFilter()");
  // Has to come before the copies below, because it empties m_szSymbolicLink.
  HRESULT hr = InternalInit();
  if (!pszSymbolicLink) {
    KsTracePrint(KSTRACE_ERROR, "pszSymbolicLink cannot be NULL");
    hr = E_INVALIDARG;
  }
  if (!pszFriendlyName) {
    KsTracePrint(KSTRACE_ERROR, "pszFriendlyName cannot be NULL");
    hr = E_INVALIDARG;
  }
  // Both texts or neither: with one of them null, both members stay empty. A path of 300
  // characters would keep its first 259 and a terminator. phr itself must not be null.
  if (pszSymbolicLink && pszFriendlyName) {
    orvi::CopyBounded(m_szSymbolicLink, pszSymbolicLink);
    orvi::CopyBounded(m_szFriendlyName, pszFriendlyName);
  }
  *phr = hr;
  KsTraceLeaveResult("CKsFilter::CKsFilter", hr);
}

HRESULT CKsFilter::InternalInit() {
  KsTraceEnter("CKsFilter::InternalInit()");
  m_szSymbolicLink[0] = '\0';
  KsTraceLeaveResult("CKsFilter::InternalInit", S_OK);
  return S_OK;
}

// The pins were built with a pointer to this filter, so they are deleted while it still exists and
// its handle is still open. In a destructor the virtual call runs this class's DestroyLists, not
// an override.
CKsFilter::~CKsFilter() {
  KsTraceEnter("CKsFilter::~CKsFilter()");
  HRESULT hr = DestroyLists();
  SafeCloseHandle(m_handle);
  KsTraceLeaveResult("CKsFilter::~CKsFilter", hr);
}

HRESULT CKsFilter::Instantiate() {
  KsTraceEnter("CKsFilter::Instantiate()");
  HRESULT hr = S_OK;
  // A second open would leak the first handle.
  SafeCloseHandle(m_handle);
  // FILE_FLAG_OVERLAPPED lets requests on this handle pend, so they go through SyncIoctl, which
  // waits for them.
  m_handle = dev::CreateFileA(m_szSymbolicLink, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  if (!IsValidHandle(m_handle)) {
    KsTracePrint(KSTRACE_ERROR, "CKsFilter::Instantiate: CreateFile failed for device %s.  ErrorCode = 0x%08x",
                 m_szSymbolicLink, static_cast<unsigned>(GetLastError()));
    hr = E_FAIL;
  }
  KsTraceLeaveResult("CKsFilter::Instantiate", hr);
  return hr;
}

HRESULT CKsFilter::GetPinPropertySimple(ULONG nPinId, ULONG nProperty, PVOID pvValue, ULONG cbValue) {
  KsTraceEnter("CKsFilter::GetPinPropertySimple()");
  KSP_PIN ksPProp = PinProperty(nPinId, nProperty);
  // The null means the caller doesn't learn how many bytes came back, only whether the request
  // succeeded.
  HRESULT hr = SyncIoctl(m_handle, IOCTL_KS_PROPERTY, &ksPProp, sizeof ksPProp, pvValue, cbValue, nullptr);
  KsTraceLeaveResult("CKsFilter::GetPinPropertySimple", hr);
  return hr;
}

HRESULT CKsFilter::GetPinPropertyMulti(ULONG nPinId, ULONG nProperty, PKSMULTIPLE_ITEM* ppKsMultipleItem,
                                       PULONG pcbValid) {
  KsTraceEnter("CKsFilter::GetPinPropertyMulti()");
  KSP_PIN ksPProp = PinProperty(nPinId, nProperty);
  HRESULT hr = ReadMultipleItem(m_handle, &ksPProp, sizeof ksPProp, ppKsMultipleItem, pcbValid);
  KsTraceLeaveResult("CKsFilter::GetPinPropertyMulti", hr);
  return hr;
}

// Counts up to 256 pass unchanged; 257 becomes 256, so pin ids 0 to 255 are asked about.
ULONG BoundedPinCount(ULONG cPins) {
  if (cPins <= kMaxPinTypes) return cPins;
  KsTracePrint(KSTRACE_ENUM, "Pin count %lu is beyond %lu; only the first %lu are used", cPins, kMaxPinTypes,
               kMaxPinTypes);
  return kMaxPinTypes;
}

HRESULT CKsFilter::EnumeratePins() {
  KsTraceEnter("CKsFilter::EnumeratePins()");
  ULONG cPins = 0;
  HRESULT hr = GetPinPropertySimple(0, KSPROPERTY_PIN_CTYPES, &cPins, sizeof cPins);
  if (SUCCEEDED(hr)) {
    cPins = BoundedPinCount(cPins);
    for (ULONG nPinId = 0; nPinId < cPins; ++nPinId) {
      KsMade<CKsPin> made = MakeKs<CKsPin>(this, nPinId);
      // Each of the three failures costs one pin and the walk goes on, whereas the audio filter's
      // version stops and deletes its pins when memory runs out.
      if (!made.constructed) {
        KsTracePrint(KSTRACE_ERROR, "Failed to create pin");
      } else if (!made.object) {
        KsTracePrint(KSTRACE_ERROR, "Failed to construct pin");
      } else if (!TakeInto(m_listPins, std::move(made.object))) {
        KsTracePrint(KSTRACE_ERROR, "Failed to add pin to list");
      }
    }
  }
  hr = ClassifyPins();
  // Pins without communication are enough to make a generic filter viable; CKsAudFilter doesn't
  // accept them.
  if (m_listRenderSinkPins.IsEmpty() && m_listCaptureSourcePins.IsEmpty() && m_listCaptureSinkPins.IsEmpty() &&
      m_listRenderSourcePins.IsEmpty() && m_listNoCommPins.IsEmpty()) {
    KsTracePrint(KSTRACE_ERROR, "Filter is not viable. It has no pins.");
    hr = E_FAIL;
  }
  KsTraceLeaveResult("CKsFilter::EnumeratePins", hr);
  return hr;
}

// Only enters pointers from m_listPins in the class lists. A sink with data flowing in is a render
// sink and one flowing out a capture sink; a source flowing out is a capture source and one
// flowing in a render source.
HRESULT CKsFilter::ClassifyPins() {
  KsTraceEnter("CKsFilter::ClassifyPins()");
  HRESULT hr = S_OK;
  for (CKsPin* pPin : m_listPins) {
    KSPIN_COMMUNICATION comm = pPin->GetCommunication();
    bool in = pPin->GetDataFlow() == KSPIN_DATAFLOW_IN;
    bool added = true;
    switch (comm) {
      case KSPIN_COMMUNICATION_NONE:
        added = m_listNoCommPins.AddTail(pPin);
        break;
      case KSPIN_COMMUNICATION_SINK:
        added = (in ? m_listRenderSinkPins : m_listCaptureSinkPins).AddTail(pPin);
        break;
      case KSPIN_COMMUNICATION_SOURCE:
        added = (in ? m_listRenderSourcePins : m_listCaptureSourcePins).AddTail(pPin);
        break;
      case KSPIN_COMMUNICATION_BOTH:
        // A both-way pin goes on two lists, the sink and the source list of its direction.
        added = (in ? m_listRenderSinkPins : m_listCaptureSinkPins).AddTail(pPin) &&
                (in ? m_listRenderSourcePins : m_listCaptureSourcePins).AddTail(pPin);
        break;
      default:
        // Such a pin stays in m_listPins alone; added is still true, so this isn't taken for a
        // lack of memory.
        KsTracePrint(KSTRACE_NOTE, "Pin communication type not recognized");
        break;
    }
    if (!added) {
      hr = E_OUTOFMEMORY;
      break;
    }
  }
  KsTraceLeaveResult("CKsFilter::ClassifyPins", hr);
  return hr;
}

// Replaces the node list, all or nothing: either every node counted below is in it, or it ends up
// empty with a failure.
HRESULT CKsFilter::EnumerateNodes() {
  KsTraceEnter("CKsFilter::EnumerateNodes()");
  DeleteAll(m_listNodes);

  PKSMULTIPLE_ITEM pItems = nullptr;
  ULONG cbValid = 0;
  HRESULT hr = GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &pItems, &cbValid);
  if (FAILED(hr)) {
    KsTracePrint(KSTRACE_ENUM, "Failed to get property KSPROPSETID_Topology.KSPROPERTY_TOPOLOGY_NODES");
    // The read may leave a buffer behind even when it fails, and it is the caller's to free.
    KsFree(pItems);
    KsTraceLeaveResult("CKsFilter::EnumerateNodes", hr);
    return hr;
  }
  ULONG cNodes = 0;
  // Count may be read only when the device filled the whole header.
  if (pItems && cbValid >= sizeof(KSMULTIPLE_ITEM)) {
    // Never past what the device returned, whatever its header claims.
    ULONG cFit = static_cast<ULONG>((cbValid - sizeof(KSMULTIPLE_ITEM)) / sizeof(GUID));
    // With 40 valid bytes, the 8-byte header leaves 32, room for two GUIDs of 16; a Count of 5 is
    // then cut to 2. A GUID that came only in part is dropped by the division.
    cNodes = pItems->Count < cFit ? pItems->Count : cFit;
  }
  const auto* pGuids = reinterpret_cast<const GUID*>(pItems + 1);
  for (ULONG i = 0; i < cNodes; ++i) {
    GUID guidType;
    std::memcpy(&guidType, pGuids + i, sizeof guidType);
    // KS topology identifies a node by its position in this array, so the index is passed along
    // with the type.
    KsPtr<CKsNode> node(new CKsNode(i, guidType));
    if (node) TakeInto(m_listNodes, std::move(node));
  }
  // The loop doesn't report a node it couldn't create or store; the shortfall shows here. A filter
  // with no nodes passes with S_OK.
  if (m_listNodes.GetCount() != cNodes) {
    DeleteAll(m_listNodes);
    hr = E_FAIL;
  } else {
    hr = S_OK;
  }
  KsFree(pItems);
  KsTraceLeaveResult("CKsFilter::EnumerateNodes", hr);
  return hr;
}

// Leaves the handle open, so the filter can be enumerated again without another Instantiate.
HRESULT CKsFilter::DestroyLists() {
  KsTraceEnter("CKsFilter::DestroyLists()");
  DeleteAll(m_listNodes);
  DeletePins();
  KsTraceLeaveResult("CKsFilter::DestroyLists", S_OK);
  return S_OK;
}

void CKsFilter::DeletePins() {
  // Only the owning list deletes. The class lists are merely emptied: a both-way pin is on two of
  // them, and deleting through them would free it more than once.
  DeleteAll(m_listPins);
  m_listRenderSinkPins.RemoveAll();
  m_listCaptureSourcePins.RemoveAll();
  m_listCaptureSinkPins.RemoveAll();
  m_listRenderSourcePins.RemoveAll();
  m_listNoCommPins.RemoveAll();
}

}  // namespace orvi
