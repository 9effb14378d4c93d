// The simulated device seen through the device boundary keeps the Windows
// conventions a real driver's handle has.
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "ks/ks_platform.h"
#include "platform/device_api.h"
#include "platform/unique_handle.h"
#include "sim/device_namespace.h"
#include "sim/handle_table.h"
#include "sim/scripted_ks_object.h"
#include "tests/support/ks_request.h"

namespace orvi {

using test::KsProperty;
using sim::PropertyFault;

namespace {

// Key the fixture publishes, opens and withdraws. It is in lower case, so the test that opens an
// upper-cased copy proves that the lookup ignores case.
constexpr char kPath[] =
    R"(\\?\usb#vid_3f57&pid_7171&mi_01#8&1a2b3c4d&0&0001#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\global)";

// Gives each test its own scripted device behind kPath. The published callback captures this, so
// tests can change openStatus after SetUp and read lastOpen after an open. The path must be
// withdrawn before the fixture is destroyed, or a later open would run the callback on a dead
// object.
class BoundaryTest : public testing::Test {
 protected:
  void SetUp() override {
    // A four-byte value: the tests below expect a byte count of 4 and a pin count of 3 from it.
    device->SetValueOf(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, ULONG{3});
    // A refusal returns before lastOpen and object are touched, so a failed open leaves no trace
    // of its request and hands out no device.
    sim::PublishPath(kPath, [this](const sim::OpenRequest& r, std::shared_ptr<sim::DeviceObject>& object) {
      if (openStatus != sim::kStatusSuccess) return openStatus;
      lastOpen = r;
      object = device;
      return sim::kStatusSuccess;
    });
  }
  void TearDown() override { sim::WithdrawPath(kPath); }

  // Opens for overlapped use, which the pending requests below need. The caller owns the raw
  // handle and has to close it through dev::CloseHandle or a UniqueDeviceHandle.
  HANDLE Open() {
    return dev::CreateFileA(kPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
  }

  // Shared with each opened handle's object, so a fault injected here after the open still affects
  // requests on that handle.
  std::shared_ptr<sim::ScriptedKsObject> device = std::make_shared<sim::ScriptedKsObject>();
  sim::NtStatus openStatus = sim::kStatusSuccess;
  sim::OpenRequest lastOpen;
};

TEST_F(BoundaryTest, OpensPublishedPathsInAnyCaseAndPassesTheRestToWin32) {
  std::string upper = kPath;
  // The cast to unsigned char matters because toupper is undefined for negative char values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  HANDLE h = dev::CreateFileA(upper.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(lastOpen.access, static_cast<DWORD>(GENERIC_READ));
  EXPECT_EQ(lastOpen.share, static_cast<DWORD>(FILE_SHARE_READ));
  EXPECT_TRUE(dev::CloseHandle(h));

  // Cleared first, so that a nonzero code afterwards must come from this open.
  SetLastError(0);
  HANDLE none = dev::CreateFileA(R"(\\?\usb#vid_3f57&pid_9999#nothing)", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr);
  EXPECT_EQ(none, INVALID_HANDLE_VALUE);
  EXPECT_NE(GetLastError(), 0u);

  // Ordinary handles reach Win32: an event is closed by the real CloseHandle.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(dev::CloseHandle(event));
  // Goes straight to Win32 and fails because the close before it really released the handle.
  EXPECT_FALSE(::CloseHandle(event));
}

TEST_F(BoundaryTest, RefusedOpensReportTheWin32Error) {
  const struct {
    sim::NtStatus status;
    DWORD error;
  } cases[] = {
      {sim::kStatusAccessDenied, ERROR_ACCESS_DENIED},
      {sim::kStatusSharingViolation, ERROR_SHARING_VIOLATION},
      {sim::kStatusObjectNameNotFound, ERROR_FILE_NOT_FOUND},
      {sim::kStatusNoSuchDevice, 433},  // ERROR_NO_SUCH_DEVICE, missing from the headers
  };
  for (const auto& c : cases) {
    // Takes effect at the next Open, as the callback reads the field each time it runs.
    openStatus = c.status;
    SetLastError(0);
    EXPECT_EQ(Open(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(BoundaryTest, PropertyErrorsAreTheWin32CodesOfKs) {
  UniqueDeviceHandle h(Open());
  ASSERT_TRUE(h);
  // With no output buffer the call fails but reports the 4 bytes needed, and so does a buffer of
  // 2. A property without a value in a known set gives a different error from an unknown set, and
  // both report 0 bytes.
  const struct {
    KSPROPERTY property;
    ULONG outSize;
    DWORD error;
    DWORD bytes;
  } cases[] = {
      {KsProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES), 0, ERROR_MORE_DATA, 4},
      {KsProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES), 2, ERROR_INSUFFICIENT_BUFFER, 4},
      {KsProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_NAME), 4, ERROR_NOT_FOUND, 0},
      {KsProperty(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES), 4, ERROR_SET_NOT_FOUND, 0},
  };
  for (const auto& c : cases) {
    ULONG value = 0;
    // A value no case expects, so even the rows with 0 prove that the call wrote the count.
    DWORD bytes = 0xFFFF;
    KSPROPERTY p = c.property;
    EXPECT_FALSE(dev::DeviceIoControl(h.get(), IOCTL_KS_PROPERTY, &p, sizeof p, c.outSize ? &value : nullptr,
                                      c.outSize, &bytes, nullptr));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(bytes, c.bytes);
  }
  // A request too short to be a property.
  ULONG value = 0;
  // The input is a ULONG of 4 bytes, while a KSPROPERTY takes 24.
  EXPECT_FALSE(dev::DeviceIoControl(h.get(), IOCTL_KS_PROPERTY, &value, sizeof value, &value, sizeof value, nullptr,
                                    nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(BoundaryTest, PinPropertiesAnswerForThePinTheRequestNames) {
  device->SetPinValueOf(0, KSPROPERTY_PIN_DATAFLOW, KSPIN_DATAFLOW_IN);
  device->SetPinValueOf(1, KSPROPERTY_PIN_DATAFLOW, KSPIN_DATAFLOW_OUT);
  // The fault names pin 1, so pin 0 still gives its full 4 bytes.
  device->InjectFault({KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW, 1}, PropertyFault::Short(2));
  UniqueDeviceHandle h(Open());
  const struct {
    ULONG pin;
    BOOL ok;
    DWORD error;
    DWORD bytes;
    // The short answer fills only the low two bytes of a zeroed flow. KSPIN_DATAFLOW_OUT is 2, so
    // the masked value is still 2.
    KSPIN_DATAFLOW flow;
  } cases[] = {
      {0, TRUE, 0, 4, KSPIN_DATAFLOW_IN},
      {1, TRUE, 0, 2, static_cast<KSPIN_DATAFLOW>(KSPIN_DATAFLOW_OUT & 0xFFFF)},  // the short answer
      {7, FALSE, ERROR_INVALID_PARAMETER, 0, static_cast<KSPIN_DATAFLOW>(0)},     // no such pin
  };
  for (const auto& c : cases) {
    KSP_PIN request = {};
    request.Property = KsProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_DATAFLOW);
    request.PinId = c.pin;
    KSPIN_DATAFLOW flow = static_cast<KSPIN_DATAFLOW>(0);
    DWORD bytes = 0;
    SetLastError(0);
    EXPECT_EQ(dev::DeviceIoControl(h.get(), IOCTL_KS_PROPERTY, &request, sizeof request, &flow, sizeof flow, &bytes,
                                   nullptr),
              c.ok)
        << "pin " << c.pin;
    // The last error is compared for failures only, since a successful call need not set it.
    if (!c.ok) {
      EXPECT_EQ(GetLastError(), c.error);
    }
    EXPECT_EQ(bytes, c.bytes) << "pin " << c.pin;
    EXPECT_EQ(flow, c.flow) << "pin " << c.pin;
  }
}

TEST_F(BoundaryTest, OverlappedRequestsCompleteThroughTheirEvent) {
  UniqueDeviceHandle h(Open());
  // Manual reset: a successful wait leaves it signalled, hence the ResetEvent before the second
  // request.
  UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  KSPROPERTY p = KsProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES);
  ULONG count = 0;

  // Completed at once: TRUE, and the event is signalled all the same.
  OVERLAPPED ov = {};
  ov.hEvent = event.get();
  DWORD bytes = 0;
  ASSERT_TRUE(dev::DeviceIoControl(h.get(), IOCTL_KS_PROPERTY, &p, sizeof p, &count, sizeof count, &bytes, &ov));
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(count, 3u);

  // Pended: ERROR_IO_PENDING, then GetOverlappedResult delivers the result.
  ResetEvent(event.get());
  // Zeroed so that the 3 read at the end can only come from the pended request.
  count = 0;
  device->InjectFault(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, PropertyFault::Pend(10000));
  ov = {};
  ov.hEvent = event.get();
  EXPECT_FALSE(dev::DeviceIoControl(h.get(), IOCTL_KS_PROPERTY, &p, sizeof p, &count, sizeof count, nullptr, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // A wait of zero length that times out shows the request is still open.
  EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  ASSERT_TRUE(GetOverlappedResult(h.get(), &ov, &bytes, TRUE));
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(count, 3u);
}

TEST_F(BoundaryTest, ClosingTheHandleCancelsWhatIsPending) {
  // Kept raw because the test closes it itself; an owning wrapper would close it a second time.
  HANDLE h = Open();
  UniqueHandle event(CreateEventA(nullptr, TRUE, FALSE, nullptr));
  // 6000 times the delay used in the test above, so the close ends the request and not the delay.
  device->InjectFault(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, PropertyFault::Pend(60 * 1000 * 1000));
  KSPROPERTY p = KsProperty(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES);
  ULONG count = 0;
  OVERLAPPED ov = {};
  ov.hEvent = event.get();
  EXPECT_FALSE(dev::DeviceIoControl(h, IOCTL_KS_PROPERTY, &p, sizeof p, &count, sizeof count, nullptr, &ov));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  EXPECT_TRUE(dev::CloseHandle(h));
  // The request points at the locals p, count and ov, so it has to be finished before this
  // function returns.
  ASSERT_EQ(WaitForSingleObject(event.get(), 1000), WAIT_OBJECT_0);
  DWORD bytes = 0;
  // The handle is closed by now; the outcome is read from ov, where the completion stored its
  // status.
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(count, 0u);
  // The closed handle no longer reaches the device. Its value is not called
  // again: Windows may already have handed it to another object.
  EXPECT_EQ(sim::LookupHandle(h), nullptr);
}

}  // namespace

}  // namespace orvi
