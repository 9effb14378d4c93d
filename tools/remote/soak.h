#pragma once
// The soak run: many datagrams of many kinds, good and bad, sent to the panel
// one after another, each answer checked against what the panel must say.
// It shows that the service keeps serving, in step, whatever it is sent.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tools/remote/remote_client.h"

namespace orvi::controller {

// What the panel must answer to a datagram of one kind.
enum class Expect {
  kOk,               // exactly the "ok" result reply
  kOkOrFail,         // the "ok" or the "fail" result reply
  kFail,             // exactly the "fail" result reply
  kReport,           // a reply with "status" "ok" and an "output" object
  kPlaying,          // two replies: the playback stream's, then the ASIO stream's
  kProbe,            // one zero byte
  kFailOrNothing,    // the "fail" reply or none (requests the panel cannot read)
  kReportOrNothing,  // a report or none ("get_status" when a read fails)
  kNothing,          // no reply
};

// Kinds whose answer may be missing are sent in batches: after at most this
// many of them an "orvi" and a probe follow, and their replies close the batch.
inline constexpr size_t kSoakBatch = 8;

struct SoakKind {
  std::string_view name;
  Expect expect;
};

// Every kind the soak run sends, in the order its summary lists them.
const std::vector<SoakKind>& SoakKinds();

// The payload of one datagram of kind `kind` (an index into SoakKinds());
// `variant` picks among the kind's forms and random contents.
std::string SoakPayload(size_t kind, uint64_t variant);

struct SoakOptions {
  uint64_t count = 0;
  uint64_t seed = 0;
  std::chrono::milliseconds timeout{3000};
};

// Sends `count` datagrams (every kind once in each round of SoakKinds().size(),
// in an order drawn from `seed`), then a final "orvi", which must be answered
// with exactly the "ok" reply. The summary goes to `out`, the first problem
// to `err`. Returns an ExitCode.
int RunSoak(RemoteClient& client, const SoakOptions& options, std::FILE* out, std::FILE* err);

}  // namespace orvi::controller
