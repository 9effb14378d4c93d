#pragma once
// KS property requests as the driver's layer sends them, for tests that call
// the device boundary directly.
#include "ks/ks_platform.h"

namespace orvi::test {

inline KSPROPERTY KsProperty(const GUID& set, ULONG id, ULONG flags = KSPROPERTY_TYPE_GET) {
  KSPROPERTY p = {};
  p.Set = set;
  p.Id = id;
  p.Flags = flags;
  return p;
}

}  // namespace orvi::test
