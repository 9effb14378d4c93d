#pragma once
// Which of the device's recording inputs reaches its capture pin: the input
// multiplexer of its topology selects a part, and the part belongs to the line
// input's path or the S/PDIF input's. Worked out once from the endpoints;
// reading the selection after that is one word of the lab block, cheap enough
// for the device's clock.
#include <windows.h>

#include <array>

#include "sim/endpoints/endpoint_set.h"

namespace orvi::sim::endpoints {

struct CaptureRouting {
  int muxSlot = -1;  // the multiplexer's control slot in the lab block; -1: the device has none
  std::array<ULONG, kMaxProfileEndpoints> spdifSelections{};  // selections that route an S/PDIF input
  size_t spdifCount = 0;

  // Whether the multiplexer's current selection routes an S/PDIF input.
  bool SpdifSelected() const;
};

CaptureRouting DescribeCaptureRouting(const EndpointSet& set);

}  // namespace orvi::sim::endpoints
