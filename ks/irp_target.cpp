/*
 * Sends synchronous requests to a kernel streaming handle and builds property reads and writes on
 * top of them. Property calls end in SyncIoctl, which issues an overlapped request, waits for it
 * and reduces the outcome to an HRESULT. Fixed-size properties pass through PropertySimple into
 * the caller's buffer, while variable-size ones pass through ReadMultipleItem, which asks for the
 * size and then reads into a heap block. The property methods work on m_handle, which starts out
 * invalid, so they cannot succeed until a real handle is stored there.
 */
#include "ks/irp_target.h"

#include "ks/ks_heap.h"
#include "ks/ks_trace.h"
#include "platform/device_api.h"

namespace orvi {

CKsIrpTarget::CKsIrpTarget() {
  KsTraceEnter("CKsIrpTarget::CKsIrpTarget()");
  m_handle = INVALID_HANDLE_VALUE;
  KsTraceLeave("CKsIrpTarget::CKsIrpTarget()");
}

bool CKsIrpTarget::IsValidHandle(HANDLE handle) {
  KsTraceEnter("CKsIrpTarget::IsValidHandle()");
  bool valid = handle != nullptr && handle != INVALID_HANDLE_VALUE;
  KsTraceLeave("CKsIrpTarget::IsValidHandle()");
  return valid;
}

// The caller's variable is overwritten even when CloseHandle fails, so a second call on it does
// nothing and returns TRUE.
BOOL CKsIrpTarget::SafeCloseHandle(HANDLE& handle) {
  KsTraceEnter("CKsIrpTarget::SafeCloseHandle()");
  BOOL result = TRUE;
  if (IsValidHandle(handle)) {
    result = dev::CloseHandle(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  KsTraceLeave("CKsIrpTarget::SafeCloseHandle()");
  return result;
}

HRESULT CKsIrpTarget::SyncIoctl(HANDLE handle, ULONG ulIoctl, PVOID pvInBuffer, ULONG cbInBuffer,
                                PVOID pvOutBuffer, ULONG cbOutBuffer, PULONG pulBytesReturned) {
  KsTraceEnter("CKsIrpTarget::SyncIoctl()");
  if (!IsValidHandle(handle)) {
    KsTracePrint(KSTRACE_ERROR, "CKsIrpTarget::SyncIoctl Invalid Handle");
    KsTraceLeaveResult("CKsIrpTarget::SyncIoctl", E_FAIL);
    return E_FAIL;
  }
  // Lets the code below store a count unconditionally when the caller passed null.
  ULONG ulLocal = 0;
  if (!pulBytesReturned) pulBytesReturned = &ulLocal;

  // Auto-reset and initially unsignalled, and created anew for each request, so calls on several
  // threads never wake each other.
  HANDLE hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!hEvent) {
    KsTracePrint(KSTRACE_ERROR, "CKsIrpTarget::SyncIoctl CreateEvent failed");
    KsTraceLeaveResult("CKsIrpTarget::SyncIoctl", E_OUTOFMEMORY);
    return E_OUTOFMEMORY;
  }
  OVERLAPPED ov = {};
  // The low-order bit keeps the completion away from any I/O completion port.
  ov.hEvent = reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(hEvent) | 1);

  HRESULT hr = S_OK;
  DWORD dwBytes = 0;
  if (dev::DeviceIoControl(handle, ulIoctl, pvInBuffer, cbInBuffer, pvOutBuffer, cbOutBuffer,
                           &dwBytes, &ov)) {
    *pulBytesReturned = dwBytes;
  } else {
    // Read straight away, before a trace or another API call can replace the thread's last error.
    DWORD dwError = GetLastError();
    if (dwError == ERROR_IO_PENDING) {
      // There is no time limit because the driver may still use ov and the caller's buffers while
      // the request is pending. The wait takes the plain event handle, without the bit set in
      // ov.hEvent.
      DWORD dwWait = WaitForSingleObject(hEvent, INFINITE);
      *pulBytesReturned = 0;
      // ov.Internal holds the NTSTATUS, whose top two bits are the severity. 0xC0000001 >> 30 is
      // 3, an error; 0x80000005 >> 30 is 2, a warning, which leaves hr at S_OK.
      if (dwWait != WAIT_OBJECT_0) {
        KsTracePrint(KSTRACE_ERROR, "CKsIrpTarget::SyncIoctl WaitForSingleObject failed dwWait:0x%08x",
                     static_cast<unsigned>(dwWait));
        hr = E_FAIL;
      } else if ((static_cast<ULONG>(ov.Internal) >> 30) == 3) {
        // The request completed with an error status (severity "error"): a
        // failure, even though it pended first.
        hr = E_FAIL;
      }
    } else if ((dwError == ERROR_INSUFFICIENT_BUFFER || dwError == ERROR_MORE_DATA) &&
               ulIoctl == IOCTL_KS_PROPERTY && cbOutBuffer == 0) {
      *pulBytesReturned = dwBytes;  // a size query: the size the device needs
    } else {
      *pulBytesReturned = 0;
      hr = E_FAIL;
    }
  }
  SafeCloseHandle(hEvent);
  KsTraceLeaveResult("CKsIrpTarget::SyncIoctl", hr);
  return hr;
}

namespace {

// Shared by get and set, which differ only in flags. The byte count is not passed on, so a caller
// that cares about a short answer should preset its value.
HRESULT PropertySimple(HANDLE handle, REFGUID set, ULONG id, ULONG flags, PVOID value, ULONG size) {
  auto* prop = static_cast<KSPROPERTY*>(KsAlloc(sizeof(KSPROPERTY)));
  if (!prop) return E_OUTOFMEMORY;
  prop->Set = set;
  prop->Id = id;
  prop->Flags = flags;
  ULONG ulBytes = 0;
  // For a set, the value travels in the output position, as KS requests do.
  HRESULT hr = CKsIrpTarget::SyncIoctl(handle, IOCTL_KS_PROPERTY, prop, sizeof(KSPROPERTY), value,
                                       size, &ulBytes);
  KsFree(prop);
  return hr;
}

}  // namespace

HRESULT CKsIrpTarget::GetPropertySimple(REFGUID guidPropertySet, ULONG nProperty, PVOID pvValue,
                                        ULONG cbValue) {
  KsTraceEnter("CKsIrpTarget::GetPropertySimple()");
  HRESULT hr = PropertySimple(m_handle, guidPropertySet, nProperty, KSPROPERTY_TYPE_GET, pvValue, cbValue);
  KsTraceLeaveResult("CKsIrpTarget::GetPropertySimple", hr);
  return hr;
}

HRESULT CKsIrpTarget::SetPropertySimple(REFGUID guidPropertySet, ULONG nProperty, PVOID pvValue,
                                        ULONG cbValue) {
  KsTraceEnter("CKsIrpTarget::SetPropertySimple()");
  HRESULT hr = PropertySimple(m_handle, guidPropertySet, nProperty, KSPROPERTY_TYPE_SET, pvValue, cbValue);
  KsTraceLeaveResult("CKsIrpTarget::SetPropertySimple", hr);
  return hr;
}

HRESULT CKsIrpTarget::GetPropertyMulti(REFGUID guidPropertySet, ULONG nProperty,
                                       PKSMULTIPLE_ITEM* ppKsMultipleItem, PULONG pcbValid) {
  KsTraceEnter("CKsIrpTarget::GetPropertyMulti()");
  KSPROPERTY prop = {};
  prop.Set = guidPropertySet;
  prop.Id = nProperty;
  prop.Flags = KSPROPERTY_TYPE_GET;

  HRESULT hr = ReadMultipleItem(m_handle, &prop, sizeof prop, ppKsMultipleItem, pcbValid);
  KsTraceLeaveResult("CKsIrpTarget::GetPropertyMulti", hr);
  return hr;
}

// Makes two requests with the same input. If the device needs 40 bytes, the first, with no output
// buffer, fails with "more data" and SyncIoctl turns that into success with cbSize 40; the second
// fills a 40-byte block.
HRESULT CKsIrpTarget::ReadMultipleItem(HANDLE handle, PVOID pvRequest, ULONG cbRequest,
                                       PKSMULTIPLE_ITEM* ppKsMultipleItem, PULONG pcbValid) {
  if (pcbValid) *pcbValid = 0;
  ULONG cbSize = 0;
  // A size query that pended without an error status also reports 0 and ends here as success, so
  // callers should preset their pointer to null and test it afterwards.
  HRESULT hr = SyncIoctl(handle, IOCTL_KS_PROPERTY, pvRequest, cbRequest, nullptr, 0, &cbSize);
  // Nothing to read: success with the pointer untouched.
  if (FAILED(hr) || cbSize == 0) return hr;
  *ppKsMultipleItem = static_cast<PKSMULTIPLE_ITEM>(KsAlloc(cbSize));
  if (!*ppKsMultipleItem) return E_OUTOFMEMORY;
  ULONG cbRead = 0;
  // With cbSize 40, a cbRead of 24 gives 24 valid bytes, while 0 or 64 gives 40.
  hr = SyncIoctl(handle, IOCTL_KS_PROPERTY, pvRequest, cbRequest, *ppKsMultipleItem, cbSize, &cbRead);
  // A request that pended reports no count; the buffer is zero-filled, so all
  // of it is safe to read then.
  if (SUCCEEDED(hr) && pcbValid) *pcbValid = (cbRead == 0 || cbRead > cbSize) ? cbSize : cbRead;
  return hr;
}

}  // namespace orvi
