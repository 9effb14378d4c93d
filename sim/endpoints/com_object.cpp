/*
 * Keeps one interlocked count for the process, which LiveCount's constructor raises and its
 * destructor lowers.
 */
#include "sim/endpoints/com_object.h"

#include "sim/endpoints/endpoints.h"

namespace orvi::sim::endpoints {
namespace {
volatile LONG g_live = 0;
}

LiveCount::LiveCount() { InterlockedIncrement(&g_live); }
LiveCount::~LiveCount() { InterlockedDecrement(&g_live); }
LONG LiveObjects() { return g_live; }

}  // namespace orvi::sim::endpoints
