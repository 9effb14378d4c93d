/*
 * Matches wave formats against the data ranges an audio pin reports and maintains the connection
 * request that carries the chosen format. The constructor lays out one block holding a
 * KSPIN_CONNECT, a KSDATAFORMAT and the wave format, then Init checks the pin's descriptor and
 * copies its ranges into m_listDataRange. IsFormatSupported consults only those copies, and
 * SetFormat writes a format into the block, replacing the block when the size changes.
 * m_pksDataFormatWfx points inside the m_pksPinCreate block, so the two must change together.
 */
#include "ks/ks_aud_pin.h"

#include <cstring>

#include "ks/ks_heap.h"
#include "ks/ks_trace.h"

namespace orvi {

namespace {

constexpr ULONG kWaveFormatSize = sizeof(WAVEFORMATEX);  // 18: the format without extension

bool IsWildcard(const GUID& guid) { return IsEqualGUID(guid, GUID_NULL) != 0; }

// 0000xxxx-0000-0010-8000-00AA00389B71: a sub-format named by a wave format tag.
bool IsWaveFormatFamily(const GUID& guid) {
  // Data1 is stored low byte first, so the first two bytes hold the format tag and the other 14
  // must match. PCM, tag 1, is 00000001-0000-0010-8000-00AA00389B71.
  const GUID& family = KSDATAFORMAT_SUBTYPE_WAVEFORMATEX;
  return std::memcmp(reinterpret_cast<const BYTE*>(&guid) + 2, reinterpret_cast<const BYTE*>(&family) + 2,
                     sizeof(GUID) - 2) == 0;
}

// Id 0 is both the standard streaming interface and the any-instance medium, so one test serves
// both lists. An empty list gives false.
bool HasStandard(const KSIDENTIFIER* pIds, ULONG cIds, const GUID& set) {
  for (ULONG i = 0; i < cIds; ++i) {
    if (IsEqualGUID(pIds[i].Set, set) && pIds[i].Id == 0) return true;
  }
  return false;
}

// The sub-format a wave format stands for. False when an extensible format is
// too short to hold its sub-format: it then matches only wildcard ranges.
bool SubFormatOf(const WAVEFORMATEX* pwfx, GUID& guid) {
  if (pwfx->wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // The extension must be at least 40 - 18 = 22 bytes.
    if (pwfx->cbSize < sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX)) return false;
    std::memcpy(&guid, &reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pwfx)->SubFormat, sizeof guid);
    return true;
  }
  // Tag 1 yields the same GUID as KSDATAFORMAT_SUBTYPE_PCM, so a plain PCM format and an
  // extensible one with that sub-format compare alike.
  guid = KSDATAFORMAT_SUBTYPE_WAVEFORMATEX;
  guid.Data1 = pwfx->wFormatTag;
  return true;
}

}  // namespace

// When the base constructor fails, no request is built and m_pksDataFormatWfx stays null, which
// SetFormat tests for. The caller must check *phr before using the pin.
CKsAudPin::CKsAudPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr)
    : CKsPin(pFilter, nId, phr), m_pksDataFormatWfx(nullptr), m_pWaveFormat(nullptr) {
  KsTraceEnter("CKsAudPin::CKsAudPin()");
  HRESULT hr = *phr;
  if (SUCCEEDED(hr)) {
    ULONG cbSize = static_cast<ULONG>(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + kWaveFormatSize);
    m_pksPinCreate = static_cast<PKSPIN_CONNECT>(KsAlloc(cbSize));
    if (!m_pksPinCreate) {
      KsTracePrint(KSTRACE_ERROR, "Failed to allocate m_pksPinCreate");
      hr = E_OUTOFMEMORY;
    } else {
      m_cbPinCreateSize = cbSize;
      m_pksPinCreate->Interface.Set = KSINTERFACESETID_Standard;
      m_pksPinCreate->Interface.Id = KSINTERFACE_STANDARD_STREAMING;
      m_pksPinCreate->Interface.Flags = 0;
      m_pksPinCreate->Medium.Set = KSMEDIUMSETID_Standard;
      m_pksPinCreate->Medium.Id = KSMEDIUM_TYPE_ANYINSTANCE;
      m_pksPinCreate->Medium.Flags = 0;
      m_pksPinCreate->PinId = nId;
      // Null because the client itself talks to this pin; it is not being joined to a pin of
      // another filter.
      m_pksPinCreate->PinToHandle = nullptr;
      m_pksPinCreate->Priority.PriorityClass = KSPRIORITY_NORMAL;
      m_pksPinCreate->Priority.PrioritySubClass = 1;

      m_pksDataFormatWfx = reinterpret_cast<PKSDATAFORMAT>(m_pksPinCreate + 1);
      // Counts the header and the wave format, 64 + 18 = 82 bytes, but not the KSPIN_CONNECT in
      // front of them.
      m_pksDataFormatWfx->FormatSize = static_cast<ULONG>(sizeof(KSDATAFORMAT) + kWaveFormatSize);
      m_pksDataFormatWfx->Flags = 0;
      // Filled in by SetFormat, as are the wave format bytes behind this header; until then the
      // request describes no real format.
      m_pksDataFormatWfx->SampleSize = 0;
      m_pksDataFormatWfx->Reserved = 0;
      m_pksDataFormatWfx->MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
      m_pksDataFormatWfx->SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
      m_pksDataFormatWfx->Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
      hr = Init();
    }
  }
  *phr = hr;
  KsTraceLeaveResult("CKsAudPin::CKsAudPin", hr);
}

// The list holds raw KsAlloc blocks, so each is freed by hand. m_pksDataFormatWfx needs no free of
// its own because it points into the inherited m_pksPinCreate block.
CKsAudPin::~CKsAudPin() {
  KsTraceEnter("CKsAudPin::~CKsAudPin()");
  while (!m_listDataRange.IsEmpty()) KsFree(m_listDataRange.RemoveHead());
  KsFree(m_pWaveFormat);
  m_pWaveFormat = nullptr;
  KsTraceLeave("CKsAudPin::~CKsAudPin()");
}

// The constructor calls this once. It appends to m_listDataRange without emptying it, so a second
// call would list the ranges twice.
HRESULT CKsAudPin::Init() {
  KsTraceEnter("CKsAudPin::Init()");
  HRESULT hr = S_OK;
  if (!HasStandard(m_Desc.pInterfaces, m_Desc.cInterfaces, KSINTERFACESETID_Standard)) {
    KsTracePrint(KSTRACE_ERROR, "No standard streaming interfaces on the pin");
    hr = E_FAIL;
  } else if (!HasStandard(m_Desc.pMediums, m_Desc.cMediums, KSMEDIUMSETID_Standard)) {
    KsTracePrint(KSTRACE_ERROR, "No standard streaming mediums on the pin");
    hr = E_FAIL;
  } else if (m_Desc.cDataRanges == 0) {
    KsTracePrint(KSTRACE_ERROR, "No audio dataranges on the pin");
    hr = E_FAIL;
  } else {
    bool fUsable = false;
    const BYTE* pRange = reinterpret_cast<const BYTE*>(m_Desc.pDataRanges);
    // Counts the bytes not yet walked. With 160 bytes and a first range of 88, 72 remain; a second
    // range claiming 80 would end the walk.
    ULONG cbLeft = m_Desc.cbDataRanges;
    for (ULONG i = 0; i < m_Desc.cDataRanges; ++i) {
      // A range must hold at least its header and end inside what the device
      // returned; a malformed size ends the walk rather than stalling it or
      // running off the buffer.
      if (cbLeft < sizeof(KSDATARANGE)) break;
      KSDATARANGE range;
      // Copied to a local because the device's sizes decide where a range starts, so its alignment
      // is not assured.
      std::memcpy(&range, pRange, sizeof range);
      if (range.FormatSize < sizeof(KSDATARANGE) || range.FormatSize > cbLeft) break;

      // Stays set for the rest of the walk: from the first recognised sub-format on, audio ranges
      // are copied whatever their sub-format. IsFormatSupported still compares the sub-format of
      // each copy.
      if (!fUsable) {
        fUsable = IsWaveFormatFamily(range.SubFormat) || IsEqualGUID(range.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
                  IsWildcard(range.SubFormat);
      }
      if (fUsable && IsEqualGUID(range.MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) {
        // Always a whole record; what a shorter range lacks stays zero.
        auto* pCopy = static_cast<KSDATARANGE_AUDIO*>(KsAlloc(sizeof(KSDATARANGE_AUDIO)));
        // The walk continues after a failed allocation, but hr keeps E_OUTOFMEMORY and so the
        // construction fails.
        if (!pCopy) {
          KsTracePrint(KSTRACE_ERROR, "Unable to allocate memory to save datarange in");
          hr = E_OUTOFMEMORY;
        } else {
          std::memcpy(pCopy, pRange,
                      range.FormatSize < sizeof(KSDATARANGE_AUDIO) ? range.FormatSize : sizeof(KSDATARANGE_AUDIO));
          if (!m_listDataRange.AddTail(pCopy)) {
            KsFree(pCopy);
            KsTracePrint(KSTRACE_ERROR, "Unable to allocate list entry to save datarange in");
            hr = E_OUTOFMEMORY;
          }
        }
      }
      pRange += range.FormatSize;
      cbLeft -= range.FormatSize;
    }
    if (!fUsable) {
      KsTracePrint(KSTRACE_ERROR, "No audio dataranges on the pin");
      hr = E_FAIL;
    }
  }
  KsTraceLeaveResult("CKsAudPin::Init", hr);
  return hr;
}

// For a non-PCM format, cbSize bytes must be readable behind the structure. pwfx must not be this
// pin's own m_pWaveFormat, which is freed before the last copy is made.
HRESULT CKsAudPin::SetFormat(const WAVEFORMATEX* pwfx) {
  KsTraceEnter("CKsAudPin::SetFormat()");
  if (!pwfx || !m_pksDataFormatWfx) {
    KsTracePrint(KSTRACE_ERROR, "pwfx or m_pksDataFormatWfx are NULL");
    KsTraceLeaveResult("CKsAudPin::SetFormat", E_FAIL);
    return E_FAIL;
  }
  // A PCM format has no extension, whatever cbSize claims.
  ULONG cbFormat = pwfx->wFormatTag == WAVE_FORMAT_PCM ? kWaveFormatSize : kWaveFormatSize + pwfx->cbSize;
  // An extensible format with cbSize 22 takes 18 + 22 = 40 bytes, so FormatSize becomes 64 + 40 =
  // 104. Returning to plain PCM shrinks it to 82 again.
  ULONG cbRequired = static_cast<ULONG>(sizeof(KSPIN_CONNECT) + sizeof(KSDATAFORMAT) + cbFormat);
  if (cbRequired != m_cbPinCreateSize) {
    auto* pNew = static_cast<PKSPIN_CONNECT>(KsAlloc(cbRequired));
    if (!pNew) {
      KsTracePrint(KSTRACE_ERROR, "Unable to allocate KSPIN_CONNECT structure");
      KsTraceLeaveResult("CKsAudPin::SetFormat", E_OUTOFMEMORY);
      return E_OUTOFMEMORY;
    }
    // Carries over the interface, medium, pin id and data format header; the wave format bytes are
    // overwritten below. The old block is freed only after this, so a failed allocation leaves the
    // earlier request intact.
    std::memcpy(pNew, m_pksPinCreate, cbRequired < m_cbPinCreateSize ? cbRequired : m_cbPinCreateSize);
    KsFree(m_pksPinCreate);
    m_pksPinCreate = pNew;
    m_cbPinCreateSize = cbRequired;
    // The old pointer led into the block just freed. FormatSize needs updating only in this
    // branch, because an equal total means an equal format size.
    m_pksDataFormatWfx = reinterpret_cast<PKSDATAFORMAT>(m_pksPinCreate + 1);
    m_pksDataFormatWfx->FormatSize = static_cast<ULONG>(sizeof(KSDATAFORMAT) + cbFormat);
  }
  std::memcpy(m_pksDataFormatWfx + 1, pwfx, cbFormat);
  // Bytes per frame: 2 channels of 24 bits give 2 * 24 / 8 = 6.
  m_pksDataFormatWfx->SampleSize = static_cast<USHORT>(pwfx->nChannels * pwfx->wBitsPerSample / 8);

  KsFree(m_pWaveFormat);
  // The request is already complete here, so a failed allocation still returns S_OK and leaves
  // m_pWaveFormat null; readers must test it.
  m_pWaveFormat = static_cast<WAVEFORMATEX*>(KsAlloc(cbFormat));
  if (m_pWaveFormat) std::memcpy(m_pWaveFormat, pwfx, cbFormat);
  KsTraceLeaveResult("CKsAudPin::SetFormat", S_OK);
  return S_OK;
}

// One range has to pass every requested test by itself; limits of different ranges are not
// combined. The first such range ends the search, and a null format or an empty list gives FALSE.
BOOL CKsAudPin::IsFormatSupported(const WAVEFORMATEX* pwfx, ULONG ulFlags) {
  KsTraceEnter("CKsAudPin::IsFormatSupported()");
  GUID guidSubFormat = {};
  bool fHasSubFormat = pwfx && SubFormatOf(pwfx, guidSubFormat);
  BOOL fSupported = FALSE;
  for (const KSDATARANGE_AUDIO* pRange : m_listDataRange) {
    if (!pwfx) break;  // no format fits no range
    const KSDATARANGE& dr = pRange->DataRange;
    if (!IsWildcard(dr.MajorFormat) && !IsEqualGUID(dr.MajorFormat, KSDATAFORMAT_TYPE_AUDIO)) continue;
    if (!IsWildcard(dr.SubFormat) && !(fHasSubFormat && IsEqualGUID(dr.SubFormat, guidSubFormat))) continue;
    if (!IsWildcard(dr.Specifier) && !IsEqualGUID(dr.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX)) continue;
    // Only an upper limit: 2 channels fit a range that allows 8. A range copied from a short
    // record has zero limits, so it refuses any nonzero channel count, depth or rate that is
    // checked.
    if ((ulFlags & FORMAT_CHECK_CHANNELS) && pRange->MaximumChannels < pwfx->nChannels) continue;
    // Both ends are inclusive: a range of 16 to 24 bits takes 16 and 24 but not 32.
    if ((ulFlags & FORMAT_CHECK_BITS) &&
        (pwfx->wBitsPerSample < pRange->MinimumBitsPerSample || pwfx->wBitsPerSample > pRange->MaximumBitsPerSample))
      continue;
    if ((ulFlags & FORMAT_CHECK_RATE) && (pwfx->nSamplesPerSec < pRange->MinimumSampleFrequency ||
                                          pwfx->nSamplesPerSec > pRange->MaximumSampleFrequency))
      continue;
    fSupported = TRUE;
    break;
  }
  KsTraceLeave("CKsAudPin::IsFormatSupported()");
  return fSupported;
}

// The type is set even if the base constructor failed, so it says nothing about whether the pin is
// usable; *phr does.
CKsAudRenPin::CKsAudRenPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr) : CKsAudPin(pFilter, nId, phr) {
  KsTraceEnter("CKsAudRenPin::CKsAudRenPin()");
  m_ePinType = KS_PIN_RENDER;
  KsTraceLeaveResult("CKsAudRenPin::CKsAudRenPin", *phr);
}

CKsAudRenPin::~CKsAudRenPin() {
  KsTraceEnter("CKsAudRenPin::~CKsAudRenPin()");
  KsTraceLeave("CKsAudRenPin::~CKsAudRenPin()");
}

// Works as the render pin does, with the capture tag; the data ranges and the request come from
// CKsAudPin.
CKsAudCapPin::CKsAudCapPin(CKsFilter* pFilter, ULONG nId, HRESULT* phr) : CKsAudPin(pFilter, nId, phr) {
  KsTraceEnter("CKsAudCapPin::CKsAudCapPin()");
  m_ePinType = KS_PIN_CAPTURE;
  KsTraceLeaveResult("CKsAudCapPin::CKsAudCapPin", *phr);
}

CKsAudCapPin::~CKsAudCapPin() {
  KsTraceEnter("CKsAudCapPin::~CKsAudCapPin()");
  KsTraceLeave("CKsAudCapPin::~CKsAudCapPin()");
}

}  // namespace orvi
