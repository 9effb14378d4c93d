// The DSD mode and DoP reports as the device receives them, sent directly and
// through the driver's report thread.
#include "asio/mode_reports.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "asio/mode_report_sender.h"
#include "sim/lab_state.h"
#include "tests/support/wait_for.h"

namespace orvi {


namespace {

class ModeReportsTest : public testing::Test {
 protected:
  void TearDown() override {
    // Before the sender ends: it sends what is queued first.
    if (sim::LabBlock* lab = sim::Lab::Block()) InterlockedExchange(&lab->hidWritesHeld, 0);
    sender.End();
    sim::Lab::Reset();
  }
  void Plug(const char* profile) {
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug(profile, error)) << error;
  }
  // The reports the device received since the last call.
  std::vector<sim::HidLogEntry> Received() {
    auto log = sim::Lab::HidReports(seen);
    if (!log.empty()) seen = log.back().sequence;
    return log;
  }
  uint32_t seen = 0;
  CModeReportSender sender;
};

TEST_F(ModeReportsTest, EachReportCarriesItsBytesAndSwitchesTheDevice) {
  Plug("{}");
  sim::LabBlock* lab = sim::Lab::Block();
  const struct {
    ModeReport report;
    bool on;
    std::vector<uint8_t> bytes;
    sim::DsdMode mode;
    LONG dop;
  } cases[] = {
      {ModeReport::kDsd64, true, {0x00, 0xF5, 0x21, 0x32, 0x2E}, sim::DsdMode::kDsd64, 0},
      {ModeReport::kDsd64, false, {0x00, 0xF5, 0x21, 0x32, 0x08}, sim::DsdMode::kNone, 0},
      {ModeReport::kDsd128, true, {0x00, 0xF6, 0x21, 0x33, 0x2E}, sim::DsdMode::kDsd128, 0},
      {ModeReport::kDsd128, false, {0x00, 0xF6, 0x21, 0x33, 0x08}, sim::DsdMode::kNone, 0},
      {ModeReport::kDsd256, true, {0x00, 0xF7, 0x21, 0x34, 0x2E}, sim::DsdMode::kDsd256, 0},
      {ModeReport::kDsd256, false, {0x00, 0xF7, 0x21, 0x34, 0x08}, sim::DsdMode::kNone, 0},
      {ModeReport::kDop, true, {0x00, 0xF8, 0x21, 0x35, 0x01}, sim::DsdMode::kNone, 1},
      {ModeReport::kDop, false, {0x00, 0xF8, 0x21, 0x35, 0x00}, sim::DsdMode::kNone, 0},
  };
  for (const auto& c : cases) {
    SendModeReport(0x3F57, 0x7171, c.report, c.on);
    auto received = Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].length, 64u);
    std::vector<uint8_t> expected = c.bytes;
    expected.resize(64, 0);
    EXPECT_EQ(std::vector<uint8_t>(received[0].bytes, received[0].bytes + 64), expected);
    EXPECT_EQ(lab->dsdMode, static_cast<LONG>(c.mode));
    EXPECT_EQ(lab->dopActive, c.dop);
  }
}

TEST_F(ModeReportsTest, ReportFollowsTheInterfacesOutputLengthOrIsNotSent) {
  const struct {
    const char* profile;
    USHORT product;
    size_t reports;
    uint32_t length;
  } cases[] = {
      {R"({"hid": {"output_report": 8}})", 0x7171, 1, 8},
      {R"({"hid": {"output_report": 0}})", 0x7171, 0, 0},
      {R"({"hid": {"present": false}})", 0x7171, 0, 0},
      {R"({"hid": {"present": false, "others": [{"product": "0x7172"}]}})", 0x7171, 0, 0},
      {R"({"usb": {"product": "0x7170"}})", 0x7170, 1, 64},
  };
  for (const auto& c : cases) {
    Plug(c.profile);
    Received();
    SendModeReport(0x3F57, c.product, ModeReport::kDsd64, true);
    auto received = Received();
    ASSERT_EQ(received.size(), c.reports) << c.profile;
    if (c.reports) {
      EXPECT_EQ(received[0].length, c.length) << c.profile;
    }
  }
}

// The report thread's queue, filled while the device holds the first report:
// a post that finds it full is refused and takes nothing, every report that
// was taken reaches the device once, in the order posted, and ending the
// thread sends what is still queued.
TEST_F(ModeReportsTest, TheSenderRefusesAPostToAFullQueueAndLosesNothing) {
  Plug("{}");
  sim::LabBlock* lab = sim::Lab::Block();
  ASSERT_TRUE(sender.Start(0x3F57, 0x7171));
  Received();
  // Every report and state, in turns, so that a lost or reordered one shows.
  const std::pair<ModeReport, bool> kinds[] = {
      {ModeReport::kDsd64, true},  {ModeReport::kDsd64, false},  {ModeReport::kDsd128, true},
      {ModeReport::kDsd128, false}, {ModeReport::kDsd256, true}, {ModeReport::kDsd256, false},
      {ModeReport::kDop, true},    {ModeReport::kDop, false},
  };
  const uint8_t kFirstByte[] = {0xF5, 0xF6, 0xF7, 0xF8};
  auto bytesOf = [&](const std::pair<ModeReport, bool>& k) {
    const bool dop = k.first == ModeReport::kDop;
    return std::pair<uint8_t, uint8_t>{kFirstByte[static_cast<int>(k.first)],
                                       dop ? (k.second ? 0x01 : 0x00) : (k.second ? 0x2E : 0x08)};
  };

  InterlockedExchange(&lab->hidWritesHeld, 1);
  std::vector<std::pair<uint8_t, uint8_t>> posted;
  ASSERT_TRUE(sender.Post(kinds[0].first, kinds[0].second));
  posted.push_back(bytesOf(kinds[0]));
  // The worker took the first and waits at the device: the queue holds the
  // next kQueueLength.
  ASSERT_TRUE(test::WaitFor([&] { return lab->hidWritesWaiting == 1; }, 5000));
  for (uint32_t i = 1; i <= CModeReportSender::kQueueLength; ++i) {
    const auto& k = kinds[i % std::size(kinds)];
    ASSERT_TRUE(sender.Post(k.first, k.second)) << "post " << i << " of a queue of "
                                                << CModeReportSender::kQueueLength;
    posted.push_back(bytesOf(k));
  }
  EXPECT_FALSE(sender.Post(ModeReport::kDsd256, true)) << "a post to a full queue";
  EXPECT_EQ(lab->hidWritesWaiting, 1) << "the refused post waited at the device";

  InterlockedExchange(&lab->hidWritesHeld, 0);
  sender.End();
  std::vector<std::pair<uint8_t, uint8_t>> received;
  for (const sim::HidLogEntry& e : Received()) received.emplace_back(e.bytes[1], e.bytes[4]);
  EXPECT_EQ(received, posted);

  EXPECT_FALSE(sender.Post(ModeReport::kDop, true)) << "a post with no thread to send it";
  sender.Send(ModeReport::kDop, false);
  EXPECT_EQ(Received().size(), 1u) << "without its thread, Send sends on the caller's";
  ASSERT_TRUE(sender.Start(0x3F57, 0x7171)) << "started again";
  ASSERT_TRUE(sender.Post(ModeReport::kDop, true));
  sender.Flush();
  EXPECT_EQ(Received().size(), 1u);
  EXPECT_EQ(lab->dopActive, 1);
}

}  // namespace

}  // namespace orvi
