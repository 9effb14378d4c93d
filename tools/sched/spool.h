#pragma once
// The request spool: a directory where the lab's Windows threads leave one
// small file per request ("<tid> <class>", tools/sched/thread_class.h), since
// a Wine program can write a file but cannot reach a Linux socket. A request
// is written under another name and renamed to "*.req", so that a name ending
// so always holds a whole one. The server waits on inotify, so it costs
// nothing while no thread starts.
#include <cstdio>
#include <string>

#include "tools/sched/thread_class.h"

namespace orvi::sched {

// Handles the request file `name` in the directory `dir`: reads it (a
// regular file of at most kMaxRequestBytes, owned by the user the thread runs
// as), removes it, applies the class. Returns the log line: what was done or
// why it was refused; empty when the file was gone (served already).
std::string HandleRequest(const std::string& dir, const char* name, const Allowance& allowance);

// Serves `dir` until `stopFd` is readable or the directory goes: requests
// already there first, then each one as it is renamed into place. Every line
// of what it does goes to `log`. False when the directory cannot be watched.
bool Serve(const std::string& dir, const Allowance& allowance, int stopFd, std::FILE* log);

}  // namespace orvi::sched
