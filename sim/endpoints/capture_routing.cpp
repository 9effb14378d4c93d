#include "sim/endpoints/capture_routing.h"

#include <ksmedia.h>

#include <vector>

#include "sim/lab_state.h"

namespace orvi::sim::endpoints {
namespace {

// From the endpoint's device-side connector along the signal to the first
// multiplexer: its node, and the node that feeds it. Every node is visited
// once, so a topology that loops ends the walk.
bool FindMux(const Topology& t, size_t start, size_t* mux, size_t* feeder) {
  std::vector<bool> seen(t.nodes.size(), false);
  std::vector<std::pair<size_t, size_t>> queue{{start, start}};  // node, the node it came from
  for (size_t at = 0; at < queue.size(); ++at) {
    const auto [node, from] = queue[at];
    if (node >= t.nodes.size() || seen[node]) continue;
    seen[node] = true;
    if (t.nodes[node].kind == PartKind::kMux) {
      *mux = node;
      *feeder = from;
      return node != from;
    }
    for (size_t next : t.nodes[node].outgoing) queue.push_back({next, node});
  }
  return false;
}

}  // namespace

bool CaptureRouting::SpdifSelected() const {
  const LabBlock* b = Lab::Block();
  if (!b || muxSlot < 0 || static_cast<size_t>(muxSlot) >= kMaxPartSlots) return false;
  const auto selection = static_cast<ULONG>(b->parts[muxSlot].selection);
  for (size_t i = 0; i < spdifCount; ++i) {
    if (spdifSelections[i] == selection) return true;
  }
  return false;
}

CaptureRouting DescribeCaptureRouting(const EndpointSet& set) {
  CaptureRouting routing;
  for (const Endpoint& e : set.endpoints) {
    if (e.render() || !e.profile.device || e.topology >= set.topologies.size()) continue;
    const Topology& t = set.topologies[e.topology];
    size_t mux = 0, feeder = 0;
    if (e.connector >= t.nodes.size() || !FindMux(t, e.connector, &mux, &feeder)) continue;
    routing.muxSlot = t.nodes[mux].controlSlot;
    const bool spdif = IsEqualGUID(t.nodes[e.connector].subType, KSNODETYPE_SPDIF_INTERFACE);
    if (spdif && routing.spdifCount < routing.spdifSelections.size())
      routing.spdifSelections[routing.spdifCount++] = t.nodes[feeder].localId;
  }
  return routing;
}

}  // namespace orvi::sim::endpoints
