#pragma once
// orviremote's exit codes, as its usage text and docs/remote-control.md list them.
namespace orvi::controller {

enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,     // a reply said "fail", or was no JSON object with a "status" of "ok" or "fail"
  kExitUsage = 2,      // the command line is wrong
  kExitNoReply = 3,    // a reply (or the notification) did not come in time
  kExitSocket = 4,     // a socket call failed here: no socket, a port in use, a send refused
};

}  // namespace orvi::controller
