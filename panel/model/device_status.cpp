/*
 * Finds the device's KS audio interface through SetupAPI, reads its stream status through a
 * private KS property, and sends volume key states as HID output reports. Opening takes two
 * lookups: the service name leads to an instance id, and the instance id to an interface path that
 * CreateFile accepts. The caller keeps the resulting handle, passes it to each status query and
 * gives it back to be closed. The key reports use a separate HID handle from the caller's device
 * record, so they do not depend on the KS handle being open.
 */
#include "panel/model/device_status.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "ks/ks_platform.h"
#include "platform/device_api.h"

namespace orvi::panel {

namespace {

// The private stream-status property of the device's driver, in the order tried.
constexpr GUID kStreamStatusSets[] = {
    {0xE6603581, 0x00FC, 0x4922, {0x8D, 0x34, 0x08, 0xD2, 0xBE, 0x6B, 0xF4, 0x2A}},
    {0x8E005ACB, 0x280E, 0x48A5, {0xAE, 0xBB, 0xBA, 0xCA, 0xF9, 0x71, 0x21, 0xB5}},
};
constexpr ULONG kStreamStatusId = 0x5000;
constexpr DWORD kStatusBlockSize = 72;
// The four values read from the reply occupy bytes 32 to 47, so 32 + 4 * 4 = 48 bytes must have
// come back.
constexpr DWORD kStatusMinimumReply = 48;
constexpr size_t kReportSize = 64;
constexpr DWORD kServiceBufferSize = 128;
// A fixed locale keeps the service name comparison independent of the user's regional settings.
constexpr LCID kEnglishUs = 1033;

// The first present KS audio device whose service is `service`: its instance id.
bool FindDeviceByService(const char* service, std::vector<char>& instanceId) {
  UniqueDevInfo set(dev::SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, nullptr, nullptr,
                                              DIGCF_PRESENT | DIGCF_DEVICEINTERFACE));
  if (!set) return false;
  for (DWORD index = 0;; ++index) {
    SP_DEVINFO_DATA device{sizeof device};
    // This is also the normal "not found" exit, since enumeration fails once the index passes the
    // last device.
    if (!dev::SetupDiEnumDeviceInfo(set.get(), index, &device)) return false;
    char name[kServiceBufferSize] = {};
    // One unreadable service ends the search, as the panel always did.
    if (!dev::SetupDiGetDeviceRegistryPropertyA(set.get(), &device, SPDRP_SERVICE, nullptr,
                                                reinterpret_cast<BYTE*>(name), sizeof name - 1, nullptr)) {
      return false;
    }
    if (CompareStringA(kEnglishUs, NORM_IGNORECASE, name, -1, service, -1) != CSTR_EQUAL) continue;
    DWORD size = 0;
    // With no buffer this call only reports the needed size, so its failure is expected and the
    // size is checked instead.
    dev::SetupDiGetDeviceInstanceIdA(set.get(), &device, nullptr, 0, &size);
    if (size == 0 || size > 4096) return false;
    instanceId.assign(size + 1, '\0');
    return dev::SetupDiGetDeviceInstanceIdA(set.get(), &device, instanceId.data(), size, nullptr) != FALSE;
  }
}

// The KS audio interface path of the device with that instance id.
bool GetServiceInterfacePath(const char* instanceId, std::vector<char>& path) {
  UniqueDevInfo set(dev::SetupDiGetClassDevsA(&KSCATEGORY_AUDIO, instanceId, nullptr, DIGCF_DEVICEINTERFACE));
  if (!set) return false;
  SP_DEVICE_INTERFACE_DATA data{sizeof data};
  if (!dev::SetupDiEnumDeviceInterfaces(set.get(), nullptr, &KSCATEGORY_AUDIO, 0, &data)) return false;
  DWORD size = 0;
  dev::SetupDiGetDeviceInterfaceDetailA(set.get(), &data, nullptr, 0, &size, nullptr);
  // The lower bound also guarantees that the cbSize write below stays inside the buffer.
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) || size > 64 * 1024) return false;
  std::vector<uint8_t> buffer(size + 1, 0);
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
  // SetupAPI wants the size of the fixed structure here, not of the whole buffer, and rejects the
  // call otherwise.
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!dev::SetupDiGetDeviceInterfaceDetailA(set.get(), &data, detail, size, nullptr, nullptr)) return false;
  const char* text = detail->DevicePath;
  // Bytes from the path's start to the buffer's end, which bounds the string scan: a path at
  // offset 4 in a 101-byte buffer leaves 97.
  const size_t room = buffer.size() - static_cast<size_t>(text - reinterpret_cast<const char*>(buffer.data()));
  path.assign(text, text + strnlen(text, room));
  path.push_back('\0');
  return true;
}

void WriteKeyReport(const HidDevice& device, uint8_t key, bool pressed) {
  if (device.hDevice == INVALID_HANDLE_VALUE || device.hDevice == nullptr || device.wOutputReportLength == 0) return;
  // A device takes a report of exactly its output report length: one longer
  // than the usual 64 bytes gets zeros to its end.
  std::vector<uint8_t> report(std::max<size_t>(device.wOutputReportLength, kReportSize), 0);
  // Byte 0 stays zero as the HID report id, so the payload starts at byte 1.
  report[1] = 0xF6;
  report[2] = 0x61;
  // A release carries key 0, so releasing volume up and releasing volume down send identical
  // reports.
  report[3] = pressed ? key : 0;
  DWORD written = 0;
  // The buffer may be longer than what is sent: an output length of 16 still allocates 64 bytes
  // but writes 16.
  dev::WriteFile(device.hDevice, report.data(), device.wOutputReportLength, &written, nullptr);
}

}  // namespace

HRESULT OpenDeviceService(HANDLE* phDevice, const char* service) {
  if (!phDevice || !service) return E_FAIL;
  std::vector<char> instanceId;
  std::vector<char> path;
  if (!FindDeviceByService(service, instanceId) || !GetServiceInterfacePath(instanceId.data(), path)) return E_FAIL;
  HANDLE h = dev::CreateFileA(path.data(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return E_FAIL;
  *phDevice = h;
  return S_OK;
}

BOOL CloseDeviceHandle(HANDLE* phDevice) {
  if (!phDevice) return FALSE;
  HANDLE h = *phDevice;
  // An invalid handle gives -1, which a caller testing for non-zero sees as true, while a null
  // handle gives 0.
  if (h == INVALID_HANDLE_VALUE || h == nullptr) return static_cast<BOOL>(reinterpret_cast<INT_PTR>(h));
  *phDevice = INVALID_HANDLE_VALUE;
  return dev::CloseHandle(h);
}

HRESULT QueryStreamStatus(HANDLE* phDevice, uint32_t* pValue1, uint32_t* pValue2, uint32_t* pSampleRate,
                          uint32_t* pBits) {
  if (!phDevice || !pValue1 || !pValue2 || !pSampleRate || !pBits) return E_FAIL;
  if (*phDevice == nullptr || *phDevice == INVALID_HANDLE_VALUE) return E_FAIL;
  uint8_t request[kStatusBlockSize] = {};
  uint8_t reply[kStatusBlockSize] = {};
  DWORD returned = 0;
  bool answered = false;
  for (const GUID& set : kStreamStatusSets) {
    KSPROPERTY property{};
    property.Set = set;
    property.Id = kStreamStatusId;
    property.Flags = KSPROPERTY_TYPE_GET;
    // The property header fills the front of the request, and the bytes after it stay zero.
    std::memcpy(request, &property, sizeof property);
    returned = 0;
    if (dev::DeviceIoControl(*phDevice, IOCTL_KS_PROPERTY, request, sizeof request, reply, sizeof reply, &returned,
                             nullptr)) {
      answered = true;
      break;
    }
  }
  if (!answered || returned < kStatusMinimumReply) return E_FAIL;
  uint32_t values[4];
  std::memcpy(values, reply + 32, sizeof values);
  *pValue1 = values[0];
  *pValue2 = values[1];
  *pSampleRate = values[2];
  *pBits = values[3];
  return S_OK;
}

void WriteVolumeUpReport(const HidDevice& device, bool pressed) { WriteKeyReport(device, 0x01, pressed); }
void WriteVolumeDownReport(const HidDevice& device, bool pressed) { WriteKeyReport(device, 0x02, pressed); }

}  // namespace orvi::panel
