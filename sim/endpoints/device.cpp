// IMMDevice (with IMMEndpoint) and its IPropertyStore.
#include <cstring>
#include <string>
#include <vector>

#include "platform/locks.h"
#include "sim/endpoints/com_object.h"
#include "sim/endpoints/endpoint_state.h"
#include "sim/endpoints/objects.h"

namespace orvi::sim::endpoints {
namespace {

// The keys the store lists (GetCount / GetAt).
const PROPERTYKEY* const kListedKeys[] = {&kKeyHardwareId, &PKEY_Device_FriendlyName, &kFormatKeys[0],
                                          &kFormatKeys[1], &kFormatKeys[2], &kFormatKeys[3]};

// The index found here is also the slot number given to ReadFormat and WriteFormat, so the order
// of kFormatKeys must match the stored slots.
int FormatKey(const PROPERTYKEY& key) {
  for (int i = 0; i < 4; ++i)
    if (SameKey(key, kFormatKeys[i])) return i;
  return -1;
}

// Values tests planted (PlantProperty), by endpoint name and key.
struct Plant {
  // The list owns what each value points to. A Plant has no destructor that frees it, so copying
  // one copies only the pointers, and ClearPlantedProperties does the release.
  std::wstring name;
  PROPERTYKEY key;
  PROPVARIANT value;
};
struct Plants {
  SRWLOCK lock = SRWLOCK_INIT;
  std::vector<Plant> list;
};
Plants& ThePlants() {
  // Allocated once and never deleted, so no static destructor can remove the list while an object
  // still reads it at process exit.
  static Plants* plants = new Plants;  // kept for the life of the process
  return *plants;
}

// A copy of the value planted for this endpoint and key, if one is.
bool PlantedValue(const std::wstring& name, const PROPERTYKEY& key, PROPVARIANT* value, HRESULT& hr) {
  Plants& p = ThePlants();
  // The shared lock is held through the copy, because ClearPlantedProperties frees the values
  // under the exclusive lock.
  orvi::SharedLock lock(p.lock);
  bool found = false;
  // The first match wins: a second value planted for the same name and key stays hidden until the
  // list is cleared.
  for (const Plant& plant : p.list) {
    if (plant.name == name && SameKey(plant.key, key)) {
      // A failed copy still counts as found, so GetValue returns that error and does not fall back
      // to the endpoint's own value.
      hr = PropVariantCopy(value, &plant.value);
      found = true;
      break;
    }
  }
  return found;
}

class PropertyStore : public ComObject<IPropertyStore> {
 public:
  PropertyStore(SetPtr set, size_t endpoint, bool writable)
      : m_set(std::move(set)), m_endpoint(endpoint), m_writable(writable) {}

  HRESULT STDMETHODCALLTYPE GetCount(DWORD* count) override {
    if (!count) return E_POINTER;
    *count = ARRAYSIZE(kListedKeys);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetAt(DWORD index, PROPERTYKEY* key) override {
    if (!key) return E_POINTER;
    if (index >= ARRAYSIZE(kListedKeys)) return E_INVALIDARG;
    *key = *kListedKeys[index];
    return S_OK;
  }
  // Values are handed out in CoTaskMemAlloc'd memory, so that PropVariantClear
  // frees them; a key the endpoint does not have gives VT_EMPTY.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* value) override {
    if (!value) return E_POINTER;
    // Initialised before anything can fail, so an error return leaves VT_EMPTY behind and the
    // caller may still call PropVariantClear.
    PropVariantInit(value);
    const Endpoint& e = m_set->endpoints[m_endpoint];
    HRESULT planted = S_OK;
    // Planted values come first, so they can replace the endpoint's own properties or add keys
    // that GetCount and GetAt do not list.
    if (PlantedValue(e.name, key, value, planted)) return planted;
    if (SameKey(key, kKeyHardwareId) || SameKey(key, PKEY_Device_FriendlyName)) {
      HRESULT hr = TaskString(SameKey(key, kKeyHardwareId) ? e.hardwareId : e.name, &value->pwszVal);
      // The type is set only once the string exists. Otherwise PropVariantClear would try to free
      // a pointer that was never allocated.
      if (SUCCEEDED(hr)) value->vt = VT_LPWSTR;
      return hr;
    }
    int format = FormatKey(key);
    if (format < 0) return S_OK;
    // 40 bytes is the size of a WAVEFORMATEXTENSIBLE, the largest format that SetValue lets
    // through.
    uint8_t bytes[40];
    uint32_t size = 0;
    if (!ReadFormat(e, static_cast<size_t>(format), bytes, size)) return E_FAIL;
    value->blob.pBlobData = static_cast<BYTE*>(CoTaskMemAlloc(size));
    if (!value->blob.pBlobData) return E_OUTOFMEMORY;
    std::memcpy(value->blob.pBlobData, bytes, size);
    value->blob.cbSize = size;
    // Set last for the same reason as the string type: a failed allocation must leave the value
    // empty.
    value->vt = VT_BLOB;
    return S_OK;
  }
  // A store opened for reading refuses writes, as Windows does. The lab's
  // endpoints store their format properties: a blob that holds a whole
  // WAVEFORMATEX and its extension, at most a WAVEFORMATEXTENSIBLE.
  HRESULT STDMETHODCALLTYPE SetValue(REFPROPERTYKEY key, REFPROPVARIANT value) override {
    if (!m_writable) return STG_E_ACCESSDENIED;
    int format = FormatKey(key);
    // Keys other than the four formats are read-only even in a writable store, and give the same
    // error as a store opened for reading.
    if (format < 0) return STG_E_ACCESSDENIED;
    if (value.vt != VT_BLOB || !value.blob.pBlobData) return E_INVALIDARG;
    const ULONG size = value.blob.cbSize;
    if (size < sizeof(WAVEFORMATEX) || size > sizeof(WAVEFORMATEXTENSIBLE)) return E_INVALIDARG;
    WAVEFORMATEX header;
    // Copied out because the blob is plain bytes and need not be aligned for a WAVEFORMATEX.
    std::memcpy(&header, value.blob.pBlobData, sizeof header);
    // An extensible format must be exactly 40 bytes with cbSize 22. For other tags the 18-byte
    // header plus cbSize must fit in the blob: cbSize 4 needs at least 22 bytes, and trailing
    // bytes are allowed.
    if (header.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? size != sizeof(WAVEFORMATEXTENSIBLE) ||
                                                          header.cbSize != sizeof(WAVEFORMATEXTENSIBLE) - sizeof header
                                                    : sizeof header + header.cbSize > size)
      return E_INVALIDARG;
    return WriteFormat(m_set->endpoints[m_endpoint], static_cast<size_t>(format), value.blob.pBlobData, size);
  }
  // SetValue has already written each value through, so there is nothing left to store here.
  HRESULT STDMETHODCALLTYPE Commit() override { return m_writable ? S_OK : STG_E_ACCESSDENIED; }

 private:
  SetPtr m_set;
  size_t m_endpoint;
  bool m_writable;
};

class Device : public ComObject<IMMDevice>, public IMMEndpoint {
 public:
  Device(SetPtr set, size_t endpoint) : m_set(std::move(set)), m_endpoint(endpoint) {}
  // Both bases bring their own IUnknown. Forwarding sends calls made through IMMEndpoint to the
  // same reference count and the same QueryInterface.
  SIM_FORWARD_IUNKNOWN(ComObject<IMMDevice>)

  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD, PROPVARIANT*, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    const Endpoint& e = m_set->endpoints[m_endpoint];
    // Only activation needs an active endpoint. The id, state, data flow and property store can
    // still be read from a device that has gone.
    if (EndpointState(e) != DEVICE_STATE_ACTIVE) return kDeviceInvalidated;
    if (IsEqualIID(iid, IID_IDeviceTopology))
      return NewEndpointTopology(m_set, m_endpoint, reinterpret_cast<IDeviceTopology**>(out));
    if (IsEqualIID(iid, IID_IAudioEndpointVolume))
      return NewEndpointVolume(m_set, m_endpoint, reinterpret_cast<IAudioEndpointVolume**>(out));
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD access, IPropertyStore** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (access != STGM_READ && access != STGM_WRITE && access != STGM_READWRITE) return E_INVALIDARG;
    // Any mode except STGM_READ makes the store writable, and STGM_WRITE does not block GetValue.
    return NewPropertyStore(m_set, m_endpoint, access != STGM_READ, out);
  }
  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* id) override {
    if (!id) return E_POINTER;
    *id = nullptr;
    return TaskString(m_set->endpoints[m_endpoint].id, id);
  }
  HRESULT STDMETHODCALLTYPE GetState(DWORD* state) override {
    if (!state) return E_POINTER;
    *state = EndpointState(m_set->endpoints[m_endpoint]);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* flow) override {
    if (!flow) return E_POINTER;
    *flow = m_set->endpoints[m_endpoint].render() ? eRender : eCapture;
    return S_OK;
  }

 protected:
  void* Find(REFIID iid) override {
    // IMMEndpoint is the second base, so its pointer differs from the object's first one. The cast
    // makes that adjustment before the type is lost in void*.
    return IsEqualIID(iid, IID_IMMEndpoint) ? static_cast<IMMEndpoint*>(this) : nullptr;
  }

 private:
  SetPtr m_set;
  size_t m_endpoint;
};

}  // namespace

HRESULT NewDevice(SetPtr set, size_t endpoint, IMMDevice** out) {
  return Hand(new (std::nothrow) Device(std::move(set), endpoint), out);
}

HRESULT NewPropertyStore(SetPtr set, size_t endpoint, bool writable, IPropertyStore** out) {
  return Hand(new (std::nothrow) PropertyStore(std::move(set), endpoint, writable), out);
}

void PlantProperty(const wchar_t* name, const PROPERTYKEY& key, const PROPVARIANT& value) {
  Plants& p = ThePlants();
  Plant plant{name ? name : L"", key, {}};
  PropVariantInit(&plant.value);
  // The copy is made before the lock is taken, and if it fails nothing is planted.
  if (FAILED(PropVariantCopy(&plant.value, &value))) return;
  orvi::ExclusiveLock lock(p.lock);
  // The list entry takes over the copied value's memory, so the local must not be cleared
  // afterwards.
  p.list.push_back(plant);
}

void ClearPlantedProperties() {
  Plants& p = ThePlants();
  orvi::ExclusiveLock lock(p.lock);
  // Emptying the vector would not free the strings and blobs, so each value is cleared first.
  for (Plant& plant : p.list) PropVariantClear(&plant.value);
  p.list.clear();
}

}  // namespace orvi::sim::endpoints
