#pragma once
// The round-trip benchmark: how fast the panel answers "orvi" and
// "get_status", one request at a time, set beside a bare UDP echo on the same
// host answering datagrams of the same sizes (bench/udp_echo.cpp on Windows),
// which is what the network path alone costs.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "tools/remote/udp_socket.h"

namespace orvi::controller {

struct BenchOptions {
  uint64_t count = 0;                // timed round trips per series
  std::optional<uint16_t> echoPort;  // no echo series without it
  std::chrono::milliseconds timeout{3000};
  bool json = false;  // results as JSON instead of Markdown tables
};

// Round trips of each series before the measured ones.
inline constexpr uint64_t kBenchWarmUp = 10;

// Runs the series and prints them (and the panel/echo ratios) to `out`.
// Returns an ExitCode.
int RunBench(const Endpoint& panel, const BenchOptions& options, std::FILE* out, std::FILE* err);

}  // namespace orvi::controller
