// The device's pin instances, counted across the processes of one lab: a
// program holds one until it closes it or ends, and only instances of the
// device as plugged now count.
#include "sim/pin_holds.h"

#include <windows.h>

#include <string>

#include <gtest/gtest.h>

#include "platform/unique_handle.h"
#include "sim/lab_state.h"

namespace orvi::sim {
namespace {

constexpr ULONG kPin = 0;
constexpr LONG kGeneration = 7;

// A process of this test program, started suspended: alive until ended.
struct OtherProcess {
  UniqueHandle process;
  DWORD id = 0;
  OtherProcess() {
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, sizeof self);
    std::string command = std::string("\"") + self + "\" --gtest_list_tests";
    STARTUPINFOA si = {sizeof si};
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr, &si,
                        &pi))
      return;
    CloseHandle(pi.hThread);
    process.reset(pi.hProcess);
    id = pi.dwProcessId;
  }
  ~OtherProcess() { End(); }
  void End() {
    if (!process) return;
    TerminateProcess(process.get(), 0);
    WaitForSingleObject(process.get(), 10000);
  }
};

class PinHoldsTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Lab::Block(), nullptr); }
  void TearDown() override { Lab::Reset(); }
  // Writes a hold as another process would have.
  static void HeldBy(DWORD processId, LONG generation, int slot = 0) {
    PinHold& hold = Lab::Block()->pinHolds[slot];
    hold.generation = generation;
    hold.pinId = static_cast<LONG>(kPin);
    hold.processId = static_cast<LONG>(processId);
  }
};

TEST_F(PinHoldsTest, OneInstanceIsHeldUntilGivenBack) {
  const int ticket = AcquirePinInstance(kGeneration, kPin, 1);
  ASSERT_GE(ticket, 0);
  EXPECT_EQ(AcquirePinInstance(kGeneration, kPin, 1), -1) << "all possible instances are held";
  EXPECT_EQ(HeldPinInstances(kGeneration, kPin), 1u);
  EXPECT_EQ(HeldPinInstances(kGeneration, kPin + 1), 0u) << "another pin type counts on its own";
  const int second = AcquirePinInstance(kGeneration, kPin, 2);
  EXPECT_GE(second, 0) << "a pin type with two possible instances";
  ReleasePinInstance(second, kGeneration);
  ReleasePinInstance(ticket, kGeneration);
  EXPECT_EQ(HeldPinInstances(kGeneration, kPin), 0u);
  EXPECT_GE(AcquirePinInstance(kGeneration, kPin, 1), 0);
}

// What another process holds counts while it lives and as long as the device
// it opened is plugged; a release from an earlier plug frees nothing now.
TEST_F(PinHoldsTest, HoldsOfOtherProcessesAndOtherPlugs) {
  OtherProcess alive;
  ASSERT_NE(alive.id, 0u);
  OtherProcess ended;
  ASSERT_NE(ended.id, 0u);
  ended.End();
  const struct {
    const char* what;
    DWORD holder;
    LONG generation;
    bool busy;
  } kCases[] = {
      {"a live process, this plug", alive.id, kGeneration, true},
      {"a live process, an earlier plug", alive.id, kGeneration - 1, false},
      {"a process that ended without closing it", ended.id, kGeneration, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Lab::Reset();
    HeldBy(c.holder, c.generation);
    EXPECT_EQ(HeldPinInstances(kGeneration, kPin), c.busy ? 1u : 0u);
    const int ticket = AcquirePinInstance(kGeneration, kPin, 1);
    EXPECT_EQ(ticket >= 0, !c.busy);
    ReleasePinInstance(ticket, kGeneration);
  }

  // A ticket of an earlier plug does not free the slot someone took since.
  Lab::Reset();
  const int old = AcquirePinInstance(kGeneration - 1, kPin, 1);
  ASSERT_GE(old, 0);
  const int now = AcquirePinInstance(kGeneration, kPin, 1);
  ASSERT_GE(now, 0);
  ReleasePinInstance(old, kGeneration - 1);
  EXPECT_EQ(HeldPinInstances(kGeneration, kPin), 1u);
}

}  // namespace
}  // namespace orvi::sim
