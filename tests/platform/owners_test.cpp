// The owners of handles and locks: each value is closed exactly once, and
// never one that means "nothing".
#include <windows.h>

#include <vector>

#include <gtest/gtest.h>

#include "platform/locks.h"
#include "platform/unique_any.h"
#include "platform/unique_handle.h"

namespace {

// Owner takes its closing function as a template argument, which can carry no state, so the closed
// values are logged in a global, in closing order.
std::vector<int> g_closed;
void Record(int value) { g_closed.push_back(value); }
// 0 is empty, -1 means nothing as well.
using Owner = orvi::UniqueAny<int, &Record, 0, -1>;

class UniqueAnyTest : public ::testing::Test {
 protected:
  void SetUp() override { g_closed.clear(); }
};

TEST_F(UniqueAnyTest, ClosesEachValueOnceWhateverWayItLeaves) {
  struct Case {
    const char* label;
    // Each case builds its owners inside the function, so their destructors have run by the time
    // the log is compared.
    void (*run)();
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"goes out of scope", [] { Owner a(7); }, {7}},
      {"reset to another", [] {
         Owner a(7);
         // Closes 7 at once; 8 follows at the end of the scope, hence the order 7, 8.
         a.reset(8);
       }, {7, 8}},
      {"released", [] {
         Owner a(7);
         EXPECT_EQ(a.release(), 7);
       }, {}},
      {"moved from", [] {
         Owner a(7);
         Owner b(std::move(a));
         EXPECT_FALSE(a);
       }, {7}},
      {"moved onto a holder", [] {
         Owner a(7);
         Owner b(8);
         // The target closes its own 8 before taking over 7. The emptied source adds nothing to
         // the log when it ends.
         b = std::move(a);
         EXPECT_EQ(b.get(), 7);
       }, {8, 7}},
      {"moved onto itself", [] {
         Owner a(7);
         Owner& same = a;
         a = std::move(same);
         EXPECT_EQ(a.get(), 7);
       }, {7}},
      {"slot handed out", [] {
         // Asking for the slot closes the 7 held so far, and the 9 written through it is owned
         // like any other value.
         Owner a(7);
         *a.put() = 9;
       }, {7, 9}},
      {"holds the other empty value", [] { Owner a(-1); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_closed.clear();
    c.run();
    EXPECT_EQ(g_closed, c.closed);
  }
}

TEST(UniqueHandle, TreatsBothEmptyHandleValuesAsNothing) {
  EXPECT_FALSE(orvi::UniqueHandle());
  EXPECT_FALSE(orvi::UniqueHandle(INVALID_HANDLE_VALUE));
  orvi::UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(event);
  // A plain copy of the handle value, kept to ask the system about it once the owner has closed
  // it.
  HANDLE raw = event.get();
  event.reset();
  DWORD flags = 0;
  EXPECT_FALSE(GetHandleInformation(raw, &flags)) << "the event outlived its owner";
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// A guard's early unlock lets another thread in; a second unlock, and the
// guard's end after it, release nothing more.
TEST(LockGuards, UnlockEarlyReleasesOnce) {
  SRWLOCK lock = SRWLOCK_INIT;
  {
    orvi::ExclusiveLock guard(lock);
    // An SRW lock isn't recursive: even the thread that holds it fails to acquire it again, so one
    // thread is enough to test the guards.
    EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    guard.unlock();
    guard.unlock();
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockExclusive(&lock);
    // The guard can be locked again after an early unlock, and then its destructor has a lock to
    // release, which the acquisition after the block confirms.
    guard.lock();
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  }
  ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockExclusive(&lock);
  {
    orvi::SharedLock first(lock);
    orvi::SharedLock second(lock);
    // Both shared guards coexist on one lock, and together they keep an exclusive holder out until
    // the block ends.
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
  }
  EXPECT_TRUE(TryAcquireSRWLockExclusive(&lock));
  ReleaseSRWLockExclusive(&lock);
}

}  // namespace
