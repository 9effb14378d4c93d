/*
 * Answers control requests to a simulated KS object, letting an injected fault replace, shorten or
 * delay the normal answer. A property request is counted and matched to a fault first, then
 * answered by the derived class, and the bytes are copied to the caller last. A delayed answer
 * waits in a list until the timer or the closing of the object finishes it, whichever comes first.
 * One lock guards faults, counts and that list, and it is released before derived code runs or an
 * I/O completes.
 */
#include "sim/ks_object.h"

#include <cstring>
#include <optional>

#include "ks/ks_platform.h"
#include "platform/locks.h"
#include "sim/timed_queue.h"

namespace orvi::sim {

bool PropertyKey::operator<(const PropertyKey& o) const {
  int c = std::memcmp(&set, &o.set, sizeof(GUID));
  if (c != 0) return c < 0;
  return id != o.id ? id < o.id : instance < o.instance;
}

// A pin request too short for a KSP_PIN keeps kNoInstance, so a fault set for kAnyInstance does
// not match it either.
PropertyKey KeyOf(const KSPROPERTY& property, const void* request, ULONG requestSize) {
  PropertyKey key{property.Set, property.Id, kNoInstance};
  if (IsEqualGUID(property.Set, KSPROPSETID_Pin) && property.Id != KSPROPERTY_PIN_CTYPES) {
    if (requestSize >= sizeof(KSP_PIN)) {
      KSP_PIN pin;
      std::memcpy(&pin, request, sizeof pin);
      key.instance = pin.PinId;
    }
  }
  return key;
}

namespace {

// A failure or a size answer comes back at once, without asking the object.
std::optional<IoStatus> ImmediateAnswer(const PropertyFault& fault) {
  switch (fault.kind) {
    case PropertyFault::Kind::kFail:
      return IoStatus{fault.status, 0};
    case PropertyFault::Kind::kSizeAnswer:
      return IoStatus{fault.status, fault.size};
    default:
      return std::nullopt;
  }
}

}  // namespace

void KsObject::InjectFault(const PropertyKey& key, PropertyFault fault) {
  orvi::ExclusiveLock lock(m_lock);
  m_faults[key] = fault;
}

void KsObject::InjectIoctlFault(ULONG code, PropertyFault fault) {
  orvi::ExclusiveLock lock(m_lock);
  m_ioctlFaults[code] = fault;
}

void KsObject::ClearFaults() {
  orvi::ExclusiveLock lock(m_lock);
  // Request counts stay, and requests already pending still complete with the result stored for
  // them.
  m_faults.clear();
  m_ioctlFaults.clear();
}

int KsObject::RequestCount(const GUID& set, ULONG id) const {
  orvi::SharedLock lock(m_lock);
  // The omitted instance defaults to kNoInstance, the same key PropertyRequest counts under.
  auto it = m_requests.find({set, id});
  int n = it == m_requests.end() ? 0 : it->second;
  return n;
}

IoStatus KsObject::Ioctl(const IoRequest& request) {
  if (request.code == IOCTL_KS_PROPERTY) return PropertyRequest(request);
  PropertyFault fault;
  {
    orvi::SharedLock lock(m_lock);
    auto it = m_ioctlFaults.find(request.code);
    if (it != m_ioctlFaults.end()) fault = it->second;
  }
  if (auto answer = ImmediateAnswer(fault)) return *answer;
  if (fault.kind != PropertyFault::Kind::kPend) return OtherIoctl(request);
  // With an error status OtherIoctl is not called at all, so the request has no effect on the
  // object.
  IoStatus result = IsError(fault.status) ? IoStatus{fault.status, 0} : OtherIoctl(request);
  // OtherIoctl has pended the request itself; pending it here too would complete the same
  // OVERLAPPED twice.
  if (result.status == kStatusPending) return result;
  return Pend(request, result, {}, fault.delayMicroseconds);
}

IoStatus KsObject::PropertyRequest(const IoRequest& request) {
  if (!request.in || request.inSize < sizeof(KSPROPERTY)) return {kStatusInvalidParameter, 0};
  KSPROPERTY property;
  std::memcpy(&property, request.in, sizeof property);

  PropertyFault fault;
  {
    orvi::ExclusiveLock lock(m_lock);
    PropertyKey key = KeyOf(property, request.in, request.inSize);
    // Counted before the fault is applied, so requests that a fault fails are included.
    ++m_requests[{property.Set, property.Id}];
    auto it = m_faults.find(key);
    // A fault for the exact pin wins: with one on pin 2 and one on kAnyInstance, pin 2 gets its
    // own and pin 3 the general one.
    if (it == m_faults.end() && key.instance != kNoInstance) it = m_faults.find({key.set, key.id, kAnyInstance});
    if (it != m_faults.end()) fault = it->second;
  }

  if (auto answer = ImmediateAnswer(fault)) return *answer;

  std::vector<uint8_t> value;
  IoStatus result = Answer(request, property, value);
  if (fault.kind == PropertyFault::Kind::kShort && IsSuccess(result.status)) {
    // The smaller size wins, which keeps the copy inside the caller's buffer: a fault of 12 bytes
    // against an 8-byte buffer delivers 8.
    ULONG n = fault.size < request.outSize ? fault.size : request.outSize;
    value.resize(n);
    result.information = n;
  }
  if (fault.kind == PropertyFault::Kind::kPend) {
    // The property handler has already run by now, so a set takes effect even though the caller is
    // told it failed.
    if (IsError(fault.status)) result = {fault.status, 0};
    return Pend(request, result, std::move(value), fault.delayMicroseconds);
  }
  // A size warning is not an error and gets past the first test; Answer has emptied the value, so
  // nothing is copied.
  if (!IsError(result.status) && !value.empty()) std::memcpy(request.out, value.data(), value.size());
  return result;
}

// The KS conventions: a get with no output buffer reports the size needed as a
// warning (ERROR_MORE_DATA); a buffer too small is an error that reports it too.
// On success `value` is left holding exactly the bytes to deliver.
IoStatus KsObject::Answer(const IoRequest& request, const KSPROPERTY& property, std::vector<uint8_t>& value) {
  if (property.Flags & KSPROPERTY_TYPE_SET) {
    NtStatus s = SetProperty(property, request.in, request.inSize, request.out, request.outSize);
    value.clear();
    return {s, 0};
  }
  if (!(property.Flags & KSPROPERTY_TYPE_GET)) return {kStatusNotSupported, 0};
  NtStatus s = GetProperty(property, request.in, request.inSize, value);
  if (!IsSuccess(s)) {
    value.clear();
    return {s, 0};
  }
  ULONG needed = static_cast<ULONG>(value.size());
  // For a 12-byte value, an output size of 0 gives the warning and 8 gives the error, both
  // reporting 12. An empty value succeeds with 0 bytes.
  if (request.outSize == 0 && needed != 0) {
    value.clear();
    return {kStatusBufferOverflow, needed};
  }
  if (request.outSize < needed || (needed != 0 && !request.out)) {
    value.clear();
    return {kStatusBufferTooSmall, needed};
  }
  return {kStatusSuccess, needed};
}

IoStatus KsObject::Pend(const IoRequest& request, IoStatus result, std::vector<uint8_t> data, int64_t delayUs) {
  auto pending = std::make_shared<Pending>();
  pending->overlapped = request.overlapped;
  pending->out = request.out;
  pending->data = std::move(data);
  pending->result = result;
  {
    orvi::ExclusiveLock lock(m_lock);
    m_pending.push_back(pending);
  }

  // Weak, so a waiting timer does not keep a released object alive.
  std::weak_ptr<KsObject> self = weak_from_this();
  TimedQueue::Instance().After(delayUs, [self, pending] {
    if (auto object = self.lock()) object->Finish(*pending, pending->result);
  });
  return {kStatusPending, 0};
}

void KsObject::Finish(Pending& pending, IoStatus result) {
  orvi::ExclusiveLock lock(m_lock);
  bool first = !pending.done;
  // Timer and close can both arrive here; the flag, changed under the lock, lets only the first
  // complete the request.
  pending.done = true;
  m_pending.remove_if([&](const std::shared_ptr<Pending>& p) { return p.get() == &pending; });
  lock.unlock();
  if (!first) return;
  if (!IsError(result.status) && !pending.data.empty()) {
    std::memcpy(pending.out, pending.data.data(), pending.data.size());
  }
  CompleteIo(pending.overlapped, result);
}

void KsObject::OnClose() {
  orvi::ExclusiveLock lock(m_lock);
  std::list<std::shared_ptr<Pending>> pending;
  // Finish takes the same non-recursive lock and edits m_pending, so the list is moved out and the
  // lock released before the loop.
  pending.swap(m_pending);
  lock.unlock();
  for (auto& p : pending) Finish(*p, {kStatusCancelled, 0});
}

}  // namespace orvi::sim
