/*
 * Leaves scheduling requests as small files, each one line with a Linux thread id and a class
 * word, in the directory ORVI_SCHED_DIR names. A request speaks for the thread that makes it,
 * because the id comes from a system call on that thread; dev::SetThreadPriority therefore queues
 * an APC when it changes another thread. LinuxPolicyOf stands apart and reads a thread's policy
 * from /proc.
 */
#include "sim/linux_thread.h"

#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/device_api.h"
#include "platform/linux_stat.h"
#include "platform/unique_handle.h"

namespace orvi::sim {
namespace {

using HostVersion = void(CDECL*)(const char** sysname, const char** release);

bool UnderWineOnLinux() {
  static const bool linux = [] {
    // Windows' own ntdll lacks this export, so sysname stays null there and the answer is false.
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    auto hostVersion = reinterpret_cast<HostVersion>(
        reinterpret_cast<void*>(ntdll ? GetProcAddress(ntdll, "wine_get_host_version") : nullptr));
    const char* sysname = nullptr;
    const char* release = nullptr;
    if (hostVersion) hostVersion(&sysname, &release);
    return sysname && lstrcmpA(sysname, "Linux") == 0;
  }();
  return linux;
}

// The request directory, or an empty string.
const char* RequestDirectory() {
  static char dir[MAX_PATH] = "";
  static const bool read = [] {
    const DWORD n = GetEnvironmentVariableA("ORVI_SCHED_DIR", dir, sizeof dir);
    // For a value that does not fit, the call returns the size it needs, so a path too long counts
    // as unset.
    if (n == 0 || n >= sizeof dir) dir[0] = '\0';
    return true;
  }();
  (void)read;
  return dir;
}

const char* ClassName(LinuxClass c) {
  switch (c) {
    case LinuxClass::kTimeCritical: return "time-critical";
    case LinuxClass::kDevice: return "device";
    case LinuxClass::kNormal: break;
  }
  return "normal";
}

}  // namespace

uint32_t LinuxThreadId() {
  if (!UnderWineOnLinux()) return 0;
  // Linux's gettid, straight to the kernel: Wine has no call that tells it.
  long tid = 0;
#if defined(__x86_64__)
  __asm__ volatile("syscall" : "=a"(tid) : "0"(186L) : "rcx", "r11", "memory");
#elif defined(__i386__)
  __asm__ volatile("int $0x80" : "=a"(tid) : "0"(224L) : "memory");
#endif
  // The kernel reports an error as a negative number, which becomes 0 here, as does a build for
  // another processor.
  return tid > 0 ? static_cast<uint32_t>(tid) : 0;
}

bool LinuxClassesServed() { return RequestDirectory()[0] != '\0' && UnderWineOnLinux(); }

bool RequestLinuxClass(LinuxClass c) {
  if (!LinuxClassesServed()) return false;
  const uint32_t tid = LinuxThreadId();
  if (tid == 0) return false;
  // Written under a name the helper ignores, then renamed into place whole.
  static std::atomic<unsigned> sequence{0};
  char name[MAX_PATH + 64];
  const int length = std::snprintf(name, sizeof name, "%s\\%lu-%lu-%u", RequestDirectory(), static_cast<unsigned long>(tid),
                                   GetCurrentProcessId(), sequence.fetch_add(1));
  // The 5 leaves room for .tmp or .req and the terminator; snprintf returns the full length even
  // when it cut the name.
  if (length <= 0 || static_cast<size_t>(length) + 5 > sizeof name) return false;
  char written[sizeof name];
  char ready[sizeof name];
  std::snprintf(written, sizeof written, "%s.tmp", name);
  std::snprintf(ready, sizeof ready, "%s.req", name);
  char text[48];
  const int size = std::snprintf(text, sizeof text, "%lu %s\n", static_cast<unsigned long>(tid), ClassName(c));
  bool ok = false;
  {
    UniqueHandle file(CreateFileA(written, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    ok = file && WriteFile(file.get(), text, static_cast<DWORD>(size), &done, nullptr) && done == static_cast<DWORD>(size);
  }
  // The block above has closed the file by now: it was opened without sharing, so a rename while
  // it was open would fail.
  ok = ok && MoveFileExA(written, ready, 0);
  if (!ok) {
    DeleteFileA(written);
    return false;
  }
  return true;
}

std::string LinuxPolicyOf(uint32_t tid) {
  if (tid == 0) return {};
  char path[48];
  std::snprintf(path, sizeof path, "Z:\\proc\\%lu\\stat", static_cast<unsigned long>(tid));
  UniqueHandle file(CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr));
  if (!file) return {};
  char text[1024];
  DWORD got = 0;
  if (!ReadFile(file.get(), text, sizeof text - 1, &got, nullptr)) return {};
  return PolicyFromStat(std::string_view(text, got));
}

}  // namespace orvi::sim

namespace dev {
namespace {

// Runs once the target thread waits alertably, and on that thread, so LinuxThreadId returns the
// right id.
void CALLBACK RequestQueuedClass(ULONG_PTR cls) { orvi::sim::RequestLinuxClass(static_cast<orvi::sim::LinuxClass>(cls)); }

}  // namespace

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (!::SetThreadPriority(thread, priority)) return FALSE;
  // Every priority but time-critical asks for the normal class, which also takes back an earlier
  // time-critical request.
  const auto cls = priority == THREAD_PRIORITY_TIME_CRITICAL ? orvi::sim::LinuxClass::kTimeCritical
                                                             : orvi::sim::LinuxClass::kNormal;
  // Ids are compared because a thread's pseudo-handle and a real handle to it differ in value.
  if (GetThreadId(thread) == GetCurrentThreadId()) {
    orvi::sim::RequestLinuxClass(cls);
  } else if (orvi::sim::LinuxClassesServed()) {
    // The Linux id belongs to the thread: it asks for itself.
    QueueUserAPC(&RequestQueuedClass, thread, static_cast<ULONG_PTR>(cls));
  }
  return TRUE;
}

}  // namespace dev
