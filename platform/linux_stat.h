#pragma once
// A thread's scheduling policy as Linux's /proc/<tid>/stat tells it, for the
// lab under Wine and its native scheduling helper alike. No Windows or Linux
// dependency.
#include <cstdlib>
#include <string>
#include <string_view>

namespace orvi {

// "SCHED_FIFO 10", "SCHED_OTHER nice 0" (also "SCHED_RR", "SCHED_BATCH",
// "SCHED_IDLE"); empty when the text is no stat line.
inline std::string PolicyFromStat(std::string_view stat) {
  // The fields after the command's closing parenthesis (the command may hold
  // spaces and parentheses), counted from the state, field 3: nice is field
  // 19, rt_priority 40, policy 41.
  const size_t close = stat.rfind(')');
  if (close == std::string_view::npos) return {};
  std::string_view rest = stat.substr(close + 1);
  std::string_view fields[39];
  size_t n = 0;
  while (n < 39) {
    const size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \n");
    fields[n++] = rest.substr(0, end);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end);
  }
  if (n < 39) return {};
  auto number = [](std::string_view field) { return std::atoi(std::string(field).c_str()); };
  const int nice = number(fields[16]);
  const int priority = number(fields[37]);
  switch (number(fields[38])) {
    case 0: return "SCHED_OTHER nice " + std::to_string(nice);
    case 1: return "SCHED_FIFO " + std::to_string(priority);
    case 2: return "SCHED_RR " + std::to_string(priority);
    case 3: return "SCHED_BATCH nice " + std::to_string(nice);
    case 5: return "SCHED_IDLE";
    default: return "policy " + std::string(fields[38]);
  }
}

}  // namespace orvi
