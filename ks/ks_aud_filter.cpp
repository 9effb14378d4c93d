/*
 * Turns the pins a device reports into audio pin objects and picks one that takes a given wave
 * format. EnumeratePins reads the pin count and has AddPin build each pin; the inherited
 * ClassifyPins then sorts them by data flow and communication, and the render and capture filters
 * each search one of the resulting lists. The filter has to be opened before its pins are read,
 * and the pins read before a search can find one. The filter owns the pins, so a pin returned by a
 * search is only borrowed.
 */
#include "ks/ks_aud_filter.h"

#include "ks/ks_ptr.h"
#include "ks/ks_trace.h"

namespace orvi {

// phr must not be null: the base constructor stores its result through it and the trace below
// reads it back.
CKsAudFilter::CKsAudFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, HRESULT* phr)
    : CKsFilter(pszSymbolicLink, pszFriendlyName, phr) {
  KsTraceEnter("CKsAudFilter::CKsAudFilter()");
  KsTraceLeaveResult("CKsAudFilter::CKsAudFilter", *phr);
}

HRESULT CKsAudFilter::EnumeratePins() {
  KsTraceEnter("CKsAudFilter::EnumeratePins()");
  ULONG cPins = 0;
  if (FAILED(GetPinPropertySimple(0, KSPROPERTY_PIN_CTYPES, &cPins, sizeof cPins))) {
    KsTracePrint(KSTRACE_ERROR, "Failed to retrieve count of pins in audio filter");
    // A count that can't be read becomes zero pins, so a fresh filter ends in the same E_FAIL as
    // one whose pins were all skipped.
    cPins = 0;
  }
  cPins = BoundedPinCount(cPins);
  bool fOutOfMemory = false;
  for (ULONG nPinId = 0; nPinId < cPins && !fOutOfMemory; ++nPinId) fOutOfMemory = !AddPin(nPinId);

  HRESULT hr = S_OK;
  if (fOutOfMemory) {
    KsTracePrint(KSTRACE_ERROR, "Ran out of memory enumerating pins - deleting all pins");
    // The class lists of an earlier enumeration point at these pins too.
    DeletePins();
    hr = E_OUTOFMEMORY;
  } else {
    ClassifyPins();
    // m_listNoCommPins is left out because AddPin refuses pins without communication.
    if (m_listRenderSinkPins.IsEmpty() && m_listCaptureSourcePins.IsEmpty() && m_listCaptureSinkPins.IsEmpty() &&
        m_listRenderSourcePins.IsEmpty()) {
      KsTracePrint(KSTRACE_ERROR, "No valid pins found on the filter");
      hr = E_FAIL;
    }
  }
  KsTraceLeaveResult("CKsAudFilter::EnumeratePins", hr);
  return hr;
}

bool CKsAudFilter::AddPin(ULONG nPinId) {
  KSPIN_COMMUNICATION comm = KSPIN_COMMUNICATION_NONE;
  if (FAILED(GetPinPropertySimple(nPinId, KSPROPERTY_PIN_COMMUNICATION, &comm, sizeof comm))) {
    KsTracePrint(KSTRACE_ERROR, "Failed to retrieve pin property KSPROPERTY_PIN_COMMUNICATION");
    // True means "go on with the next pin", not "added": a pin that doesn't answer costs only
    // itself.
    return true;
  }
  if (comm != KSPIN_COMMUNICATION_SINK && comm != KSPIN_COMMUNICATION_SOURCE && comm != KSPIN_COMMUNICATION_BOTH) {
    KsTracePrint(KSTRACE_ERROR, "Pin communication value doesn't make sense");
    return true;
  }
  KSPIN_DATAFLOW flow = static_cast<KSPIN_DATAFLOW>(0);
  if (FAILED(GetPinPropertySimple(nPinId, KSPROPERTY_PIN_DATAFLOW, &flow, sizeof flow))) {
    KsTracePrint(KSTRACE_ERROR, "Failed to retrieve pin property KSPROPERTY_PIN_DATAFLOW");
    return true;
  }

  // A pin whose constructor failed is skipped; only a full heap ends the walk.
  const auto keep = [this](auto made) {
    if (!made.constructed) {
      KsTracePrint(KSTRACE_ERROR, "Failed to create audio pin");
      return false;
    }
    if (made.object && !TakeInto(m_listPins, std::move(made.object))) {
      KsTracePrint(KSTRACE_ERROR, "Unable to allocate list entry to save pin in");
      return false;
    }
    return true;
  };
  if (comm == KSPIN_COMMUNICATION_SINK && flow == KSPIN_DATAFLOW_IN) return keep(MakeKs<CKsAudRenPin>(this, nPinId));
  if (comm == KSPIN_COMMUNICATION_SINK && flow == KSPIN_DATAFLOW_OUT) return keep(MakeKs<CKsAudCapPin>(this, nPinId));
  // Source pins and both-way pins stay plain audio pins. ClassifyPins puts a both-way pin on a
  // sink list too, so a search may return a pin that is neither CKsAudRenPin nor CKsAudCapPin.
  return keep(MakeKs<CKsAudPin>(this, nPinId));
}

CKsAudRenFilter::CKsAudRenFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, HRESULT* phr)
    : CKsAudFilter(pszSymbolicLink, pszFriendlyName, phr) {
  KsTraceEnter("CKsAudRenFilter::CKsAudRenFilter()");
  // Set after the base constructor, which stores KS_FILTER_GENERIC.
  m_eFilterType = KS_FILTER_RENDER;
  KsTraceLeaveResult("CKsAudRenFilter::CKsAudRenFilter", *phr);
}

namespace {

// The first pin of `pins` that takes the format. Every pin of an audio filter
// is an audio pin.
CKsAudPin* FirstViablePin(const KsList<CKsPin>& pins, const WAVEFORMATEX* pwfx, ULONG ulFlags) {
  for (CKsPin* pPin : pins) {
    // The cast is unchecked and holds only while AddPin builds nothing but CKsAudPin and its
    // subclasses.
    auto* pAudPin = static_cast<CKsAudPin*>(pPin);
    if (pAudPin->IsFormatSupported(pwfx, ulFlags)) return pAudPin;
  }
  return nullptr;
}

}  // namespace

// With ulFlags 12 (bits 4 plus rate 8), for instance, the channel count plays no part in the
// match.
CKsAudPin* CKsAudRenFilter::FindViablePin(const WAVEFORMATEX* pwfx, ULONG ulFlags) {
  KsTraceEnter("CKsAudRenFilter::FindViablePin()");
  CKsAudPin* pFound = FirstViablePin(m_listRenderSinkPins, pwfx, ulFlags);
  KsTraceLeave("CKsAudRenFilter::FindViablePin()");
  return pFound;
}

CKsAudCapFilter::CKsAudCapFilter(LPCSTR pszSymbolicLink, LPCSTR pszFriendlyName, HRESULT* phr)
    : CKsAudFilter(pszSymbolicLink, pszFriendlyName, phr) {
  KsTraceEnter("CKsAudCapFilter::CKsAudCapFilter()");
  m_eFilterType = KS_FILTER_CAPTURE;
  KsTraceLeaveResult("CKsAudCapFilter::CKsAudCapFilter", *phr);
}

CKsAudPin* CKsAudCapFilter::FindViablePin(const WAVEFORMATEX* pwfx, ULONG ulFlags) {
  KsTraceEnter("CKsAudCapFilter::FindViablePin()");
  CKsAudPin* pFound = FirstViablePin(m_listCaptureSinkPins, pwfx, ulFlags);
  KsTraceLeave("CKsAudCapFilter::FindViablePin()");
  return pFound;
}

}  // namespace orvi
