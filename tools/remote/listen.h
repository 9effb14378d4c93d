#pragma once
// Waiting for the panel's discovery notification, which the panel sends to
// its subnet's broadcast address at the service port when the user asks it
// to notify remote controllers.
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace orvi::controller {

struct ListenOptions {
  uint16_t port = 0;
  uint64_t count = 1;                  // notifications to wait for
  std::chrono::milliseconds timeout{};  // for all of them together
};

// Binds every local address at `port` and prints one line per notification,
// "notify from A.B.C.D:PORT to W.X.Y.Z" (the address it was sent to), until
// `count` came. Other datagrams are reported on `err` and otherwise ignored.
// Returns an ExitCode.
int Listen(const ListenOptions& options, std::FILE* out, std::FILE* err);

}  // namespace orvi::controller
