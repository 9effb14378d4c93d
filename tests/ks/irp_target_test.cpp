// CKsIrpTarget against a KS object of the simulated device whose answers each
// test chooses.
#include "ks/irp_target.h"

#include <array>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ks/ks_heap.h"
#include "platform/device_api.h"
#include "sim/handle_table.h"
#include "sim/timed_queue.h"
#include "sim/scripted_ks_object.h"
#include "tests/support/ks_request.h"
#include "tests/support/trace_capture.h"

namespace orvi {

using test::KsProperty;
using test::TraceCapture;
using sim::PropertyFault;

namespace {

// Byte counts start from this value, so a call that wrote 0 can be told from one that wrote
// nothing. No test here expects it as a real count.
constexpr ULONG kUntouched = 0xC0FFEE;

// A KS filter handle on the simulated device with a component id (fixed size),
// a settable connection state and a topology node list (variable size).
class IrpTargetTest : public testing::Test {
 protected:
  // Runs before each test on a new fixture object, so injected faults, request counts and a
  // changed connection state do not carry over. The last argument on the connection state makes it
  // writable; the component id goes without it, and a test below relies on its write being
  // refused.
  void SetUp() override {
    KSCOMPONENTID id = {};
    id.Manufacturer = {0x3F57, 0, 0, {0}};
    id.Version = 2;
    id.Revision = 7;
    device->SetValueOf(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, id);
    device->SetValueOf(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSSTATE_STOP, true);
    device->SetValue(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, NodeList());
    target.m_handle = sim::AttachHandle(device);
    ASSERT_TRUE(CKsIrpTarget::IsValidHandle(target.m_handle));
  }
  // Also correct after a test has closed the handle itself: SafeCloseHandle sets m_handle to
  // INVALID_HANDLE_VALUE, and closing that again does nothing.
  void TearDown() override { CKsIrpTarget::SafeCloseHandle(target.m_handle); }

  // Builds the bytes the device should return: a KSMULTIPLE_ITEM header, then the node GUIDs. Size
  // counts the header too, so three nodes give 8 + 3 * 16 = 56 bytes with Count 3.
  static std::vector<uint8_t> NodeList() {
    const std::array<GUID, 3> nodes = {KSNODETYPE_DAC, KSNODETYPE_VOLUME, KSNODETYPE_ADC};
    KSMULTIPLE_ITEM header = {sizeof header + sizeof nodes, static_cast<ULONG>(nodes.size())};
    std::vector<uint8_t> bytes(header.Size);
    std::memcpy(bytes.data(), &header, sizeof header);
    std::memcpy(bytes.data() + sizeof header, nodes.data(), sizeof nodes);
    return bytes;
  }

  // Shared with the handle attached in SetUp, so a test can change the device's answers or count
  // its requests while target is using it.
  std::shared_ptr<sim::ScriptedKsObject> device = std::make_shared<sim::ScriptedKsObject>();
  CKsIrpTarget target;
};

// A bad handle is refused before the byte count is written, unlike the device failures below,
// which set it to 0. Null and INVALID_HANDLE_VALUE both count as bad, and each call leaves one
// trace line at level 1.
TEST_F(IrpTargetTest, InvalidHandleFailsWithoutTouchingTheByteCount) {
  TraceCapture trace(1);
  for (HANDLE h : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    ULONG bytes = kUntouched;
    EXPECT_EQ(CKsIrpTarget::SyncIoctl(h, IOCTL_KS_PROPERTY, nullptr, 0, nullptr, 0, &bytes), E_FAIL);
    EXPECT_EQ(bytes, kUntouched);
  }
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"CKsIrpTarget::SyncIoctl Invalid Handle",
                                                     "CKsIrpTarget::SyncIoctl Invalid Handle"}));
}

// How the byte count and result follow from what the device answers.
TEST_F(IrpTargetTest, SizeQueryRulesDependOnCodeAndOutputSize) {
  struct Case {
    const char* what;
    ULONG code;
    ULONG outSize;
    PropertyFault answer;
    HRESULT hr;
    ULONG bytes;
  };
  // A "more data" or "too small" answer counts as success under two conditions together: the code
  // is IOCTL_KS_PROPERTY and the output size is 0. Then the count is the size the device needs,
  // here 48. With an 8-byte buffer, or with IOCTL_KS_RESET_STATE, the same answer gives E_FAIL and
  // a count of 0.
  const Case cases[] = {
      {"size query, more data", IOCTL_KS_PROPERTY, 0, PropertyFault::SizeAnswer(sim::kStatusBufferOverflow, 48), S_OK, 48},
      {"size query, too small", IOCTL_KS_PROPERTY, 0, PropertyFault::SizeAnswer(sim::kStatusBufferTooSmall, 48), S_OK, 48},
      {"read, more data", IOCTL_KS_PROPERTY, 8, PropertyFault::SizeAnswer(sim::kStatusBufferOverflow, 48), E_FAIL, 0},
      {"read, too small", IOCTL_KS_PROPERTY, 8, PropertyFault::SizeAnswer(sim::kStatusBufferTooSmall, 48), E_FAIL, 0},
      {"reset, more data", IOCTL_KS_RESET_STATE, 0, PropertyFault::SizeAnswer(sim::kStatusBufferOverflow, 48), E_FAIL, 0},
      {"reset, too small", IOCTL_KS_RESET_STATE, 0, PropertyFault::SizeAnswer(sim::kStatusBufferTooSmall, 48), E_FAIL, 0},
      {"device failure", IOCTL_KS_PROPERTY, 0, PropertyFault::Fail(sim::kStatusUnsuccessful), E_FAIL, 0},
      {"device gone", IOCTL_KS_PROPERTY, 8, PropertyFault::Fail(sim::kStatusDeviceNotConnected), E_FAIL, 0},
  };
  for (const Case& c : cases) {
    // Without this, the answer injected for the previous row could still be in force. The row's
    // answer is then set for both the property and the reset request, and c.code decides which of
    // them is sent.
    device->ClearFaults();
    device->InjectFault(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, c.answer);
    device->InjectIoctlFault(IOCTL_KS_RESET_STATE, c.answer);
    KSPROPERTY p = KsProperty(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES);
    std::array<uint8_t, 8> out{};
    ULONG bytes = kUntouched;
    // Rows of size 0 pass a null buffer as well, which is the form of a size query; the others use
    // all 8 bytes of out.
    HRESULT hr = CKsIrpTarget::SyncIoctl(target.m_handle, c.code, &p, sizeof p, c.outSize ? out.data() : nullptr,
                                         c.outSize, &bytes);
    EXPECT_EQ(hr, c.hr) << c.what;
    EXPECT_EQ(bytes, c.bytes) << c.what;
  }
}

TEST_F(IrpTargetTest, ImmediateReadReportsTheBytesTransferred) {
  KSPROPERTY p = KsProperty(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID);
  KSCOMPONENTID id = {};
  ULONG bytes = kUntouched;
  ASSERT_EQ(CKsIrpTarget::SyncIoctl(target.m_handle, IOCTL_KS_PROPERTY, &p, sizeof p, &id, sizeof id, &bytes), S_OK);
  EXPECT_EQ(bytes, sizeof(KSCOMPONENTID));
  EXPECT_EQ(id.Revision, 7u);
  // Without a byte-count pointer the request works the same.
  KSCOMPONENTID again = {};
  ASSERT_EQ(CKsIrpTarget::SyncIoctl(target.m_handle, IOCTL_KS_PROPERTY, &p, sizeof p, &again, sizeof again, nullptr),
            S_OK);
  EXPECT_EQ(std::memcmp(&id, &again, sizeof id), 0);
}

// A request that pends is waited for inside SyncIoctl, and its data does reach the buffer, yet the
// count is 0. Callers therefore cannot take a count of 0 to mean that nothing was read.
TEST_F(IrpTargetTest, PendingRequestIsWaitedForAndReportsZeroBytes) {
  device->InjectFault(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, PropertyFault::Pend(30000));
  KSPROPERTY p = KsProperty(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID);
  for (bool withCount : {true, false}) {
    KSCOMPONENTID id = {};
    ULONG bytes = kUntouched;
    int64_t start = sim::NowMicroseconds();
    HRESULT hr = CKsIrpTarget::SyncIoctl(target.m_handle, IOCTL_KS_PROPERTY, &p, sizeof p, &id, sizeof id,
                                         withCount ? &bytes : nullptr);
    int64_t took = sim::NowMicroseconds() - start;
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(bytes, withCount ? 0u : kUntouched);
    EXPECT_EQ(id.Revision, 7u) << "the data arrives with the completion";
    // The delay is 30000 microseconds; the bound of 29000 leaves 1000 for clock and timer
    // rounding.
    EXPECT_GE(took, 29000) << "returned before the device completed";
  }
}

// A request that pends and then completes with an error is a failure: the
// caller must not take the untouched buffer for an answer.
TEST_F(IrpTargetTest, PendingRequestThatCompletesWithAnErrorFails) {
  device->InjectFault(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID,
                      PropertyFault::Pend(5000, sim::kStatusDeviceNotConnected));
  KSCOMPONENTID id = {};
  ULONG bytes = kUntouched;
  KSPROPERTY p = KsProperty(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID);
  // The count is 0 here just as for a pended request that succeeds, so the HRESULT alone tells the
  // two apart. The fault stays in force for the GetPropertySimple call below, which must pass the
  // failure on.
  EXPECT_EQ(CKsIrpTarget::SyncIoctl(target.m_handle, IOCTL_KS_PROPERTY, &p, sizeof p, &id, sizeof id, &bytes), E_FAIL);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(target.GetPropertySimple(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, &id, sizeof id), E_FAIL);
}

TEST_F(IrpTargetTest, SimplePropertiesReadAndWriteThroughTheHandle) {
  KSCOMPONENTID id = {};
  ASSERT_EQ(target.GetPropertySimple(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, &id, sizeof id), S_OK);
  EXPECT_EQ(id.Manufacturer.Data1, 0x3F57u);
  EXPECT_EQ(id.Version, 2u);

  KSSTATE state = KSSTATE_PAUSE;
  ASSERT_EQ(target.SetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &state, sizeof state), S_OK);
  // Starts as KSSTATE_STOP, the device's initial state, so reading KSSTATE_PAUSE shows that the
  // write reached the device and the read filled the buffer.
  KSSTATE readBack = KSSTATE_STOP;
  ASSERT_EQ(target.GetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, &readBack, sizeof readBack),
            S_OK);
  EXPECT_EQ(readBack, KSSTATE_PAUSE);

  // A value the device does not accept, a property it lacks, a buffer too small.
  EXPECT_EQ(target.SetPropertySimple(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, &id, sizeof id), E_FAIL);
  EXPECT_EQ(target.GetPropertySimple(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_DATAFORMAT, &state, sizeof state),
            E_FAIL);
  // 16 bytes hold no more than the Manufacturer GUID of a KSCOMPONENTID; the read fails instead of
  // returning a part.
  EXPECT_EQ(target.GetPropertySimple(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, &id, 16), E_FAIL);
}

TEST_F(IrpTargetTest, MultiPropertyIsSizedThenReadIntoACallerOwnedBuffer) {
  PKSMULTIPLE_ITEM items = nullptr;
  ASSERT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), S_OK);
  ASSERT_NE(items, nullptr);
  std::vector<uint8_t> expected = NodeList();
  ASSERT_EQ(items->Size, expected.size());
  EXPECT_EQ(items->Count, 3u);
  EXPECT_EQ(std::memcmp(items, expected.data(), expected.size()), 0);
  KsFree(items);
  // One request asks for the size with no buffer, the second reads into a buffer of that size.
  // KsFree above is the caller's duty, as the buffer comes from the KS heap.
  EXPECT_EQ(device->RequestCount(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES), 2);
}

TEST_F(IrpTargetTest, MultiPropertyFailuresLeaveTheCallerPointerAsTheyShould) {
  // An address that is compared but not dereferenced. It separates a pointer left alone from one
  // set to null.
  auto* const sentinel = reinterpret_cast<PKSMULTIPLE_ITEM>(0x1234);
  struct Case {
    const char* what;
    PropertyFault answer;
    HRESULT hr;
    bool pointerUntouched;  // otherwise a buffer the caller must free
  };
  // S_OK does not promise a buffer: a size of 0 succeeds and leaves the pointer as it was, so
  // callers should set it to null first. In the last row the size query yields 40, then the
  // 40-byte read meets the same "too small" answer and fails, with the buffer already handed over.
  // That buffer must be freed despite E_FAIL.
  const Case cases[] = {
      {"size query fails", PropertyFault::Fail(sim::kStatusUnsuccessful), E_FAIL, true},
      {"size of 0", PropertyFault::SizeAnswer(sim::kStatusBufferOverflow, 0), S_OK, true},
      {"read fails after the size", PropertyFault::SizeAnswer(sim::kStatusBufferTooSmall, 40), E_FAIL, false},
  };
  for (const Case& c : cases) {
    device->ClearFaults();
    device->InjectFault(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, c.answer);
    PKSMULTIPLE_ITEM items = sentinel;
    EXPECT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), c.hr) << c.what;
    if (c.pointerUntouched) {
      EXPECT_EQ(items, sentinel) << c.what;
    } else {
      EXPECT_NE(items, sentinel) << c.what;
      EXPECT_NE(items, nullptr) << c.what;
      // Keeps a failed expectation above from passing the made-up address to KsFree.
      if (items != sentinel) KsFree(items);
    }
  }
}

// The heap is fixed at 0x10000 bytes (64 KB) while the device claims 0x100000 (1 MB), so the size
// query succeeds and the allocation fails. The caller's pointer is then overwritten with null, a
// different outcome from the untouched pointer of a failed size query.
TEST_F(IrpTargetTest, MultiPropertyLargerThanTheHeapReportsOutOfMemory) {
  HANDLE small = HeapCreate(0, 0x10000, 0x10000);  // a heap that cannot grow
  ASSERT_NE(small, nullptr);
  KsSetHeap(small);
  device->InjectFault(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES,
                      PropertyFault::SizeAnswer(sim::kStatusBufferOverflow, 0x100000));
  PKSMULTIPLE_ITEM items = reinterpret_cast<PKSMULTIPLE_ITEM>(0x1234);
  EXPECT_EQ(target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items), E_OUTOFMEMORY);
  EXPECT_EQ(items, nullptr);
  // The simple helpers allocate their request block from the same heap.
  KSCOMPONENTID id = {};
  EXPECT_EQ(target.GetPropertySimple(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, &id, sizeof id), S_OK);
  // Must come before HeapDestroy: otherwise KS allocations would still be directed at a heap that
  // no longer exists.
  KsSetHeap(nullptr);
  HeapDestroy(small);
}

TEST_F(IrpTargetTest, SafeCloseHandleClosesOnceAndThenDoesNothing) {
  // Copied first, because SafeCloseHandle overwrites m_handle and the lookup below needs the old
  // value.
  HANDLE h = target.m_handle;
  EXPECT_TRUE(CKsIrpTarget::SafeCloseHandle(target.m_handle));
  EXPECT_EQ(target.m_handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(sim::LookupHandle(h), nullptr) << "the device handle is closed";
  for (int i = 0; i < 2; ++i) EXPECT_TRUE(CKsIrpTarget::SafeCloseHandle(target.m_handle));
  HANDLE none = nullptr;
  // A null handle also reports success but stays null; it is not turned into INVALID_HANDLE_VALUE.
  EXPECT_TRUE(CKsIrpTarget::SafeCloseHandle(none));
  EXPECT_EQ(none, nullptr);
}

// The lists are compared whole and in order, so adding, dropping or moving a trace line in these
// methods breaks this test. The SafeCloseHandle pair inside SyncIoctl is not for target.m_handle,
// which other tests keep using after a request.
TEST_F(IrpTargetTest, EveryCallTracesEnterAndLeaveAtLevel6) {
  CKsIrpTarget fresh;
  KSCOMPONENTID id = {};
  TraceCapture trace(6);
  ASSERT_EQ(target.GetPropertySimple(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, &id, sizeof id), S_OK);
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{
                               "CKsIrpTarget::GetPropertySimple() Enter",
                               "CKsIrpTarget::SyncIoctl() Enter",
                               "CKsIrpTarget::IsValidHandle() Enter",
                               "CKsIrpTarget::IsValidHandle() Leave",
                               "CKsIrpTarget::SafeCloseHandle() Enter",
                               "CKsIrpTarget::IsValidHandle() Enter",
                               "CKsIrpTarget::IsValidHandle() Leave",
                               "CKsIrpTarget::SafeCloseHandle() Leave",
                               "CKsIrpTarget::SyncIoctl Leave, returning 00000000",
                               "CKsIrpTarget::GetPropertySimple Leave, returning 00000000",
                           }));
  trace.Clear();
  CKsIrpTarget constructed;
  EXPECT_EQ(constructed.m_handle, INVALID_HANDLE_VALUE);
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"CKsIrpTarget::CKsIrpTarget() Enter",
                                                     "CKsIrpTarget::CKsIrpTarget() Leave"}));
}

TEST_F(IrpTargetTest, ConcurrentPendingRequestsOnOneHandleEachGetTheirOwnAnswer) {
  // Just the topology property pends; the component id is answered at once. Each thread thus mixes
  // waiting and immediate requests on the shared handle, and an answer given to the wrong request
  // would show as a bad result or a wrong Revision.
  device->InjectFault(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, PropertyFault::Pend(2000));
  std::vector<std::thread> threads;
  std::array<int, 4> failures{};
  for (size_t t = 0; t < failures.size(); ++t) {
    // t is captured by value because the loop changes it while the threads run. Each thread writes
    // to its own element of failures, so no lock is needed, and the array is read after the joins.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        PKSMULTIPLE_ITEM items = nullptr;
        HRESULT hr = target.GetPropertyMulti(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, &items);
        // A pended size query reports 0 bytes: nothing is allocated.
        if (hr != S_OK || items != nullptr) ++failures[t];
        KSCOMPONENTID id = {};
        if (target.GetPropertySimple(KSPROPSETID_General, KSPROPERTY_GENERAL_COMPONENTID, &id, sizeof id) != S_OK ||
            id.Revision != 7)
          ++failures[t];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, (std::array<int, 4>{}));
}

}  // namespace

}  // namespace orvi
