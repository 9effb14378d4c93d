// Test programs' entry: a crash or a hang ends the program with a message that
// names the test, instead of a debugger prompt, a silent exit code or a
// time-out that only names the program.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "platform/locks.h"
#include "sim/lab_state.h"

namespace {

// The test running now, as the watchdog and the crash handler report it.
char g_current[256] = "(before the first test)";
SRWLOCK g_currentLock = SRWLOCK_INIT;
volatile LONG64 g_startedMs = 0;  // GetTickCount64 when the current test (or main) began

void SetCurrent(const char* suite, const char* name) {
  {
    orvi::ExclusiveLock lock(g_currentLock);
    std::snprintf(g_current, sizeof g_current, "%s%s%s", suite, name[0] ? "." : "", name);
  }
  InterlockedExchange64(&g_startedMs, static_cast<LONG64>(GetTickCount64()));
}

void CopyCurrent(char (&out)[sizeof g_current]) {
  orvi::SharedLock lock(g_currentLock);
  std::memcpy(out, g_current, sizeof out);
}

class CurrentTest : public testing::EmptyTestEventListener {
  void OnTestStart(const testing::TestInfo& test) override { SetCurrent(test.test_suite_name(), test.name()); }
  void OnTestEnd(const testing::TestInfo&) override { SetCurrent("(between tests)", ""); }
  void OnTestProgramEnd(const testing::UnitTest&) override { SetCurrent("(after the last test)", ""); }
};

LONG WINAPI OnUnhandledException(EXCEPTION_POINTERS* info) {
  char current[sizeof g_current];
  CopyCurrent(current);
  std::fprintf(stderr, "\nFATAL: unhandled exception 0x%08lx at %p in test %s\n", info->ExceptionRecord->ExceptionCode,
               info->ExceptionRecord->ExceptionAddress, current);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), 3);
  return EXCEPTION_EXECUTE_HANDLER;
}

// A test that does not end within the limit has hung: it fails by name, and the
// program ends at once, before the runner's time-out would end it nameless.
// The limit comes from ORVI_TEST_WATCHDOG_SECONDS (CMake sets it below each
// test's time-out); 0 switches the watchdog off, for a debugger.
DWORD WINAPI Watchdog(void* limitSeconds) {
  const auto limitMs = static_cast<LONG64>(reinterpret_cast<uintptr_t>(limitSeconds)) * 1000;
  for (;;) {
    Sleep(250);
    const LONG64 ranMs = static_cast<LONG64>(GetTickCount64()) - InterlockedCompareExchange64(&g_startedMs, 0, 0);
    if (ranMs < limitMs) continue;
    char current[sizeof g_current];
    CopyCurrent(current);
    std::fflush(stdout);
    std::fprintf(stderr, "\nFATAL: test %s hung: it did not end within %lld s (watchdog)\n", current,
                 static_cast<long long>(limitMs / 1000));
    std::fflush(stderr);
    TerminateProcess(GetCurrentProcess(), 4);
  }
}

uintptr_t WatchdogSeconds() {
  char text[16] = {};
  const DWORD n = GetEnvironmentVariableA("ORVI_TEST_WATCHDOG_SECONDS", text, sizeof text);
  if (n == 0 || n >= sizeof text) return 50;
  return static_cast<uintptr_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

int main(int argc, char** argv) {
  SetCurrent("(before the first test)", "");
  // Each test program has a simulated-device lab of its own (children it
  // starts inherit it), so programs running side by side do not plug each
  // other's device.
  orvi::sim::Lab::UseOwnDirectory("test", true);
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  SetUnhandledExceptionFilter(&OnUnhandledException);
  testing::InitGoogleTest(&argc, argv);
  testing::UnitTest::GetInstance()->listeners().Append(new CurrentTest);
  if (const uintptr_t seconds = WatchdogSeconds(); seconds > 0) {
    if (HANDLE t = CreateThread(nullptr, 0, &Watchdog, reinterpret_cast<void*>(seconds), 0, nullptr)) CloseHandle(t);
  }
  return RUN_ALL_TESTS();
}
