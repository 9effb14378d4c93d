/*
 * Takes stock of the calling process from inside and keeps nothing between calls, so a test takes
 * one reading before its work and one after. Both handle readings go through the same probe of
 * small handle values, one adding up the hits and the other sorting them by object type; two
 * sorted readings can then be turned into a line of text. Threads are picked out of a system-wide
 * snapshot, and memory is added up by walking the address space.
 */
#include "tests/support/process_counts.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <set>

#include "platform/unique_handle.h"

namespace orvi::test {

namespace {

template <typename Visit>
void ForEachHandle(Visit visit) {
  // Handle values are multiples of 4, so this asks 16383 of them; a handle at 0x10000 or above is
  // not counted.
  for (uintptr_t value = 4; value < 0x10000; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) visit(reinterpret_cast<HANDLE>(value));
  }
}

std::string TypeOf(HANDLE handle) {
  alignas(PUBLIC_OBJECT_TYPE_INFORMATION) char buffer[512];
  ULONG length = 0;
  if (NtQueryObject(handle, ObjectTypeInformation, buffer, sizeof buffer, &length) < 0) return "?";
  const UNICODE_STRING& name = reinterpret_cast<const PUBLIC_OBJECT_TYPE_INFORMATION*>(buffer)->TypeName;
  std::string type;
  // Length is in bytes and the name need not be terminated, so the loop goes by the count: "Event"
  // has Length 10 and gives 5 characters.
  for (USHORT i = 0; i < name.Length / sizeof(WCHAR) && i < 64; ++i) {
    type += name.Buffer[i] < 0x80 ? static_cast<char>(name.Buffer[i]) : '?';
  }
  return type;
}

}  // namespace

size_t OpenHandles() {
  size_t open = 0;
  ForEachHandle([&](HANDLE) { ++open; });
  return open;
}

HandleTypes OpenHandlesByType() {
  HandleTypes types;
  ForEachHandle([&](HANDLE handle) { ++types[TypeOf(handle)]; });
  return types;
}

std::string HandleDifference(const HandleTypes& before, const HandleTypes& after) {
  std::set<std::string> names;
  for (const auto& [type, count] : before) names.insert(type);
  for (const auto& [type, count] : after) names.insert(type);
  std::string difference;
  for (const std::string& type : names) {
    const auto was = before.find(type), is = after.find(type);
    // The counts are unsigned, so they are made signed before subtracting: 1 after 3 gives -2. A
    // type missing on one side counts as 0 there.
    const long long delta = static_cast<long long>(is == after.end() ? 0 : is->second) -
                            static_cast<long long>(was == before.end() ? 0 : was->second);
    if (delta == 0) continue;
    if (!difference.empty()) difference += ", ";
    difference += (delta > 0 ? "+" : "") + std::to_string(delta) + " " + type;
  }
  return difference;
}

size_t ThreadCount() {
  const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return 0;
  const DWORD self = GetCurrentProcessId();
  size_t threads = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == self) ++threads;
  }
  return threads;
}

SIZE_T PrivateBytes() {
  SIZE_T total = 0;
  MEMORY_BASIC_INFORMATION info;
  for (const char* at = nullptr; VirtualQuery(at, &info, sizeof info) == sizeof info;) {
    if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
    const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
    // An end that wraps past the top of the address space would start the walk again from the
    // bottom.
    if (next <= at) break;
    at = next;
  }
  return total;
}

}  // namespace orvi::test
