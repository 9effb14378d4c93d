// Finding the device's HID interface among the system's.
#include "ks/hid_device.h"

#include <gtest/gtest.h>

#include "sim/lab_state.h"

namespace orvi {
namespace {

// No row of the table expects this length, so a variable still holding it was not written, which a
// plain 0 could not show.
constexpr USHORT kUntouched = 0xBEEF;

class HidDeviceTest : public testing::Test {
 protected:
  // Also runs after a failed assertion, so the handles are closed before the simulated device goes
  // away. After the table test the record has already been closed once.
  void TearDown() override {
    CloseHidDevice(&hid);
    sim::Lab::Unplug();
  }
  // A failed ASSERT here returns from this helper only; the calling test goes on.
  void Plug(const char* profile) {
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug(profile, error)) << error;
  }
  int Open(USHORT pid = 0x7171) { return OpenHidDevice(&hid, 0x3F57, pid, &input, &output); }

  HidDevice hid;
  USHORT input = kUntouched;
  USHORT output = kUntouched;
};

TEST_F(HidDeviceTest, FindsTheInterfaceWithTheIdsAndOpensItTwice) {
  // The lengths are listed input first, though the second profile names output first: input 16,
  // output 8. Rows that find nothing expect both lengths to be written as 0.
  const struct {
    const char* profile;
    USHORT pid;
    int found;
    USHORT inputLength, outputLength;
  } cases[] = {
      {R"({})", 0x7171, 1, 64, 64},
      {R"({"hid": {"output_report": 8, "input_report": 16}})", 0x7171, 1, 16, 8},
      {R"({"usb": {"product": "0x7170"}})", 0x7170, 1, 64, 64},  // the full-speed twin
      // Right vendor, other product: passed over, the device's own is found.
      {R"({"hid": {"others": [{"product": "0x7172"}]}})", 0x7171, 1, 64, 64},
      // Only the other product present.
      {R"({"hid": {"present": false, "others": [{"product": "0x7172"}]}})", 0x7171, 0, 0, 0},
      // The first matching interface refuses the overlapped open: the next one is taken.
      {R"({"hid": {"others": [{"product": "0x7171", "overlapped_open": false}]}})", 0x7171, 1, 64, 64},
      {R"({"hid": {"present": false}})", 0x7171, 0, 0, 0},
  };
  for (const auto& c : cases) {
    Plug(c.profile);
    // Reset for each row, so that a length left over from the previous row cannot pass for this
    // one's.
    input = output = kUntouched;
    EXPECT_EQ(Open(c.pid), c.found) << c.profile;
    EXPECT_EQ(input, c.inputLength) << c.profile;
    EXPECT_EQ(output, c.outputLength) << c.profile;
    // Both handles are open or neither is: a half-opened record fails one of these two checks.
    EXPECT_EQ(hid.hDevice != INVALID_HANDLE_VALUE, c.found == 1) << c.profile;
    EXPECT_EQ(hid.hDeviceOverlapped != INVALID_HANDLE_VALUE, c.found == 1) << c.profile;
    // Without this the next row would get the record still open from this one, and its lengths
    // would stay unwritten.
    CloseHidDevice(&hid);
  }
}

TEST_F(HidDeviceTest, WithNoDeviceNothingIsOpenAndTheLengthsAreZero) {
  sim::Lab::Unplug();
  EXPECT_EQ(Open(), 0);
  EXPECT_EQ(input, 0);
  EXPECT_EQ(output, 0);
  EXPECT_EQ(hid.hDevice, INVALID_HANDLE_VALUE);
  EXPECT_EQ(hid.hDeviceOverlapped, INVALID_HANDLE_VALUE);
}

TEST_F(HidDeviceTest, AnOpenRecordIsKeptAndTheLengthsAreNotWrittenAgain) {
  Plug("{}");
  ASSERT_EQ(Open(), 1);
  HANDLE first = hid.hDevice;
  // Overwrites the lengths of the first open, so a second write would show.
  input = output = kUntouched;
  EXPECT_EQ(Open(), 1);
  EXPECT_EQ(input, kUntouched);
  EXPECT_EQ(output, kUntouched);
  EXPECT_EQ(hid.hDevice, first);
}

TEST_F(HidDeviceTest, MissingLengthPointersAreRefused) {
  Plug("{}");
  // Cleared first, so that the error read below can only come from the refused call.
  SetLastError(0);
  EXPECT_EQ(OpenHidDevice(&hid, 0x3F57, 0x7171, nullptr, &output), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
  EXPECT_EQ(OpenHidDevice(&hid, 0x3F57, 0x7171, &input, nullptr), 0);
  EXPECT_EQ(hid.hDevice, INVALID_HANDLE_VALUE);
}

}  // namespace

}  // namespace orvi
