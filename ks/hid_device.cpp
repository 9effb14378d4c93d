/*
 * Finds a present HID interface by vendor and product id and opens it twice, once for synchronous
 * and once for overlapped I/O. OpenHidDevice walks the interfaces of the HID class, fetches each
 * path, opens it and lets Matches check the ids and record the report lengths in the same
 * HidDevice. A search succeeds only with both handles open; otherwise both are closed and the
 * lengths zeroed.
 */
#include "ks/hid_device.h"

#include "ks/ks_heap.h"
#include "platform/device_api.h"

namespace orvi {

namespace {

constexpr DWORD kMaxInterfaces = 256;

// CreateFile reports failure as INVALID_HANDLE_VALUE, while a zeroed structure holds null; both
// count as closed.
bool IsValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

void CloseValid(HANDLE& h) {
  if (IsValid(h)) dev::CloseHandle(h);
  // Resetting the handle makes a second close harmless.
  h = INVALID_HANDLE_VALUE;
}

HANDLE OpenPath(const char* path, DWORD flags) {
  return dev::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, flags, nullptr);
}

// Whether the interface open in hDevice is the one asked for; if so the
// report lengths are taken from its capabilities.
bool Matches(HidDevice& d, USHORT wVendorId, USHORT wProductId) {
  if (!IsValid(d.hDevice)) return false;
  HIDD_ATTRIBUTES attributes = {};
  attributes.Size = sizeof attributes;
  if (!dev::HidD_GetAttributes(d.hDevice, &attributes)) return false;
  if (attributes.VendorID != wVendorId || attributes.ProductID != wProductId) return false;
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!dev::HidD_GetPreparsedData(d.hDevice, &preparsed)) return false;
  HIDP_CAPS caps = {};
  bool ok = dev::HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
  dev::HidD_FreePreparsedData(preparsed);  // also when the capabilities could not be read
  if (ok) {
    d.wInputReportLength = caps.InputReportByteLength;
    d.wOutputReportLength = caps.OutputReportByteLength;
  }
  return ok;
}

}  // namespace

int OpenHidDevice(HidDevice* pHidDevice, USHORT wVendorId, USHORT wProductId, PUSHORT pwInputReportLength,
                  PUSHORT pwOutputReportLength) {
  if (!pHidDevice || !pwInputReportLength || !pwOutputReportLength) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  HidDevice& d = *pHidDevice;
  if (IsValid(d.hDevice) && IsValid(d.hDeviceOverlapped)) return 1;

  GUID hidGuid;
  dev::HidD_GetHidGuid(&hidGuid);
  orvi::UniqueDevInfo set(
      dev::SetupDiGetClassDevsA(&hidGuid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set) return 0;

  bool found = false;
  PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail = nullptr;
  for (DWORD index = 0; index < kMaxInterfaces && !found; ++index) {
    SP_DEVICE_INTERFACE_DATA data = {};
    data.cbSize = sizeof data;
    if (!dev::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &hidGuid, index, &data)) {
      // Other errors skip just this index; kMaxInterfaces bounds the loop if they persist.
      if (GetLastError() == ERROR_NO_MORE_ITEMS) break;
      continue;
    }
    DWORD needed = 0;
    // This first call only asks for the size, so ERROR_INSUFFICIENT_BUFFER is the expected failure
    // and needed then holds the byte count.
    if (!dev::SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &needed, nullptr) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      break;
    // The size must hold the header and at least the path's terminator.
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) break;
    // Each path has its own length, so the previous candidate's buffer is replaced; the last one
    // is freed after the loop.
    KsFree(detail);
    detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(KsAlloc(needed + 1));
    if (!detail) break;
    // SetupAPI expects the size of the fixed structure here, not that of the whole allocation.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    if (!dev::SetupDiGetDeviceInterfaceDetailA(set.get(), &data, detail, needed, nullptr, nullptr)) continue;

    // A candidate that did not match leaves its handle open until this point, or until the cleanup
    // after a failed search.
    CloseValid(d.hDevice);
    d.hDevice = OpenPath(detail->DevicePath, 0);
    if (!Matches(d, wVendorId, wProductId)) continue;
    CloseValid(d.hDeviceOverlapped);
    d.hDeviceOverlapped = OpenPath(detail->DevicePath, FILE_FLAG_OVERLAPPED);
    // If the second open fails, the search moves on to the next interface instead of ending with
    // one handle.
    found = IsValid(d.hDeviceOverlapped);
  }
  set.reset();
  KsFree(detail);

  if (!found) {
    d.wInputReportLength = 0;
    d.wOutputReportLength = 0;
    CloseHidDevice(&d);
  }
  *pwInputReportLength = d.wInputReportLength;
  *pwOutputReportLength = d.wOutputReportLength;
  return found ? 1 : 0;
}

void CloseHidDevice(HidDevice* pHidDevice) {
  if (!pHidDevice) return;
  CloseValid(pHidDevice->hDevice);
  CloseValid(pHidDevice->hDeviceOverlapped);
}

}  // namespace orvi
