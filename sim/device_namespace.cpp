/*
 * Maps lower-cased device paths to open handlers in one table per process, guarded by a
 * reader-writer lock that lookups share and changes take exclusively.
 */
#include "sim/device_namespace.h"

#include <algorithm>
#include <cctype>
#include <map>

#include "platform/locks.h"

namespace orvi::sim {
namespace {

struct Namespace {
  SRWLOCK lock = SRWLOCK_INIT;
  std::map<std::string, OpenHandler> paths;
};

Namespace& TheNamespace() {
  static Namespace ns;
  return ns;
}

// Goes through unsigned char because tolower is undefined for negative values, which bytes from
// 0x80 up can be as plain char.
std::string Folded(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace

void PublishPath(const std::string& path, OpenHandler handler) {
  Namespace& ns = TheNamespace();
  orvi::ExclusiveLock lock(ns.lock);
  // Publishing a path again replaces its handler.
  ns.paths[Folded(path)] = std::move(handler);
}

void WithdrawPath(const std::string& path) {
  Namespace& ns = TheNamespace();
  orvi::ExclusiveLock lock(ns.lock);
  ns.paths.erase(Folded(path));
}

bool OpenPath(const char* path, const OpenRequest& request, NtStatus& status,
              std::shared_ptr<DeviceObject>& object) {
  if (!path) return false;
  Namespace& ns = TheNamespace();
  OpenHandler handler;
  {
    orvi::SharedLock lock(ns.lock);
    auto it = ns.paths.find(Folded(path));
    // The copy keeps the handler alive through a concurrent withdrawal, so it can still run after
    // WithdrawPath returns.
    if (it != ns.paths.end()) handler = it->second;
  }
  if (!handler) return false;
  // The handler runs unlocked: it may publish or withdraw paths itself.
  status = handler(request, object);
  return true;
}

}  // namespace orvi::sim
