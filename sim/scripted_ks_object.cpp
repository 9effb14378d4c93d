/*
 * Keeps a table of property values behind a reader/writer lock and answers property requests from
 * it. Gets and sets build a key with KeyOf, look it up through Find and copy the bytes while still
 * holding the lock, because the entry Find yields points into the map. A request thus sees a value
 * either before or after a replacement, not halfway.
 */
#include "sim/scripted_ks_object.h"

#include <cstring>

#include "ks/ks_platform.h"
#include "platform/locks.h"

namespace orvi::sim {

void ScriptedKsObject::SetValue(const PropertyKey& key, std::vector<uint8_t> value, bool settable) {
  orvi::ExclusiveLock lock(m_valuesLock);
  m_values[key] = {std::move(value), settable};
}

std::vector<uint8_t> ScriptedKsObject::Value(const PropertyKey& key) const {
  orvi::SharedLock lock(m_valuesLock);
  auto it = m_values.find(key);
  std::vector<uint8_t> v = it == m_values.end() ? std::vector<uint8_t>{} : it->second.value;
  return v;
}

// Unknown set and unknown id answer as KS does; a pin id the filter does not
// have is an invalid parameter. Called with the lock held.
NtStatus ScriptedKsObject::Find(const PropertyKey& key, Entry*& entry) {
  auto it = m_values.find(key);
  if (it != m_values.end()) {
    entry = &it->second;
    return kStatusSuccess;
  }
  bool setKnown = false;
  for (auto& [k, unused] : m_values) {
    if (!IsEqualGUID(k.set, key.set)) continue;
    setKnown = true;
    // The property exists but under another pin. With only pin 0 stored, asking for pin 5 misses
    // the exact lookup and ends here.
    if (k.id == key.id && k.instance != kNoInstance) return kStatusInvalidParameter;
  }
  return setKnown ? kStatusNotFound : kStatusPropsetNotFound;
}

NtStatus ScriptedKsObject::GetProperty(const KSPROPERTY& property, const void* request, ULONG requestSize,
                                       std::vector<uint8_t>& value) {
  orvi::SharedLock lock(m_valuesLock);
  Entry* entry = nullptr;
  NtStatus s = Find(KeyOf(property, request, requestSize), entry);
  if (entry) value = entry->value;
  return s;
}

NtStatus ScriptedKsObject::SetProperty(const KSPROPERTY& property, const void* request, ULONG requestSize,
                                       const void* value, ULONG valueSize) {
  orvi::ExclusiveLock lock(m_valuesLock);
  Entry* entry = nullptr;
  NtStatus s = Find(KeyOf(property, request, requestSize), entry);
  if (entry) {
    if (!entry->settable) {
      s = kStatusInvalidDeviceRequest;
    } else if (!value || valueSize < entry->value.size()) {
      // Longer input is accepted, but a stored value keeps its size: for a 4-byte entry, 3 bytes
      // fail and 8 bytes store the first 4.
      s = kStatusBufferTooSmall;
    } else {
      std::memcpy(entry->value.data(), value, entry->value.size());
    }
  }
  return s;
}

}  // namespace orvi::sim
