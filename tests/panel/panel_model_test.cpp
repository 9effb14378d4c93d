// The panel model with no dialog at all, against the simulated device: what
// it finds, what it offers and refuses, what its observers hear as the device
// goes and comes back, and the remote protocol on it alone, whose key replies
// outlive an unplug.
#include <windows.h>
#include <objbase.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "panel/model/messages.h"
#include "panel/model/panel_model.h"
#include "panel/remote/remote_service.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"
#include "tests/panel/udp_test_socket.h"

namespace {

using namespace orvi::panel;
using orvi::test::PanelHarness;
using orvi::test::UdpTestSocket;
using orvi::test::WaitUntil;

// What the observers were told, in order.
class Recorder : public PanelObserver {
 public:
  std::vector<std::string> heard;

 private:
  void OnDeviceChanged() override { heard.push_back("device"); }
  void OnPlaybackFormatChanged() override { heard.push_back("playback format"); }
  void OnRecordFormatChanged() override { heard.push_back("record format"); }
  void OnServerChanged() override { heard.push_back("server"); }
};

// The model runs on the test's thread: its mailbox's messages come through
// while the test waits (WaitUntil).
class PanelModelTest : public orvi::test::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    PanelHarness::SetSwitch("PlayRecPP", 1);
    PanelHarness::SetSwitch("RmtCtrlPP", 1);
  }
  void TearDown() override {
    model.RemoveObserver(&recorder);
    model.Stop();
    CoUninitialize();
    PanelTest::TearDown();
  }

  PanelModel model;
  Recorder recorder;
};

TEST_F(PanelModelTest, FindsTheDeviceAndOffersWhatItsPinsTake) {
  ASSERT_TRUE(model.Start());
  const PanelState& s = model.State();
  EXPECT_TRUE(s.renderFound && s.captureFound && s.asioAvailable);
  EXPECT_EQ(s.vid, 0x3F57);
  EXPECT_EQ(s.pid, 0x7171);
  EXPECT_TRUE(model.ServiceOpen());
  ASSERT_TRUE(model.AsioBlock()) << "the driver's block is made with the device's ASIO part";
  EXPECT_EQ(model.RecordInputCount(), 2u);
  EXPECT_EQ(model.FindRecordInput(true), 0) << "the line input";
  EXPECT_EQ(model.FindRecordInput(false), 1) << "S/PDIF";

  const PanelOffers offers = model.Offers();
  EXPECT_EQ(offers.playRates, (std::vector<int32_t>{384000, 352800, 192000, 176400, 96000, 88200, 48000, 44100, 32000}));
  EXPECT_EQ(offers.playBits, (std::vector<int32_t>{32, 24, 16}));
  EXPECT_EQ(offers.recordLineInputs, (std::vector<bool>{false, true}));
  EXPECT_EQ(offers.asioBits, std::vector<int32_t>{16});
}

TEST_F(PanelModelTest, OnlyWhatItOffersIsSetAndOnlyAChangeIsTold) {
  std::string error;
  ASSERT_TRUE(orvi::sim::Lab::Plug(orvi::test::Profile("formats-narrow.json"), error)) << error;
  ASSERT_TRUE(model.Start());
  model.AddObserver(&recorder);
  struct Case {
    uint32_t rate, bits;
    HRESULT playback, record;
  } cases[] = {
      {44100, 24, S_OK, S_OK},
      {48000, 16, E_INVALIDARG, S_OK},           // the playback pin has 24 bits only
      {96000, 24, E_INVALIDARG, S_OK},           // beyond its 48 kHz
      {384000, 24, E_INVALIDARG, E_INVALIDARG},  // beyond the recording pin's 192 kHz
      {22050, 16, E_INVALIDARG, E_INVALIDARG},   // no rate the panel offers
      {44100, 20, E_INVALIDARG, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.rate) + " Hz, " + std::to_string(c.bits) + " bits");
    recorder.heard.clear();
    EXPECT_EQ(model.SetPlaybackFormat(c.rate, c.bits), c.playback);
    EXPECT_EQ(model.SetRecordFormat(c.rate, c.bits), c.record);
    std::vector<std::string> told;
    if (c.playback == S_OK) told.push_back("playback format");
    if (c.record == S_OK) told.push_back("record format");
    EXPECT_EQ(recorder.heard, told);
  }
  EXPECT_EQ(model.State().playRate, 44100);
  EXPECT_EQ(model.State().recRate, 96000) << "the last format taken";
  EXPECT_FALSE(model.SetAsioSettings(7, 24)) << "the driver supports 16 bits only";
  EXPECT_FALSE(model.SetAsioSettings(1000, 16));
  EXPECT_TRUE(model.SetAsioSettings(7, 16));
  EXPECT_EQ(model.AsioBlock()->dwBufferSizeSetting, 70u);
}

// The server the user started stops with the device and starts again on its
// port when the device is back; the observers hear each step.
TEST_F(PanelModelTest, TheServerFollowsTheDeviceAcrossAReplug) {
  ASSERT_TRUE(model.Start());
  model.AddObserver(&recorder);
  const uint16_t port = UdpTestSocket(INADDR_ANY, 0).Port();
  ASSERT_TRUE(model.StartServer(port));
  EXPECT_FALSE(orvi::test::PortIsFree(port));

  recorder.heard.clear();
  orvi::sim::Lab::Unplug();
  const PanelState& s = model.State();
  EXPECT_TRUE(s.unplugged);
  EXPECT_FALSE(s.AnyPartFound());
  EXPECT_FALSE(s.serverRunning);
  EXPECT_TRUE(s.serverWanted);
  EXPECT_TRUE(orvi::test::PortIsFree(port)) << "the port is let go with the device";
  EXPECT_FALSE(model.AsioBlock());
  EXPECT_EQ(recorder.heard, std::vector<std::string>{"device"});
  EXPECT_FALSE(model.StartServer(port)) << "no server without the device";

  std::string error;
  ASSERT_TRUE(orvi::sim::Lab::Plug("{}", error)) << error;
  EXPECT_TRUE(s.settling);
  ASSERT_TRUE(WaitUntil([&] { return !s.settling; }, 10000)) << "the arrival never settled";
  EXPECT_TRUE(s.renderFound && s.captureFound && s.asioAvailable);
  EXPECT_TRUE(s.serverRunning);
  EXPECT_EQ(s.serverPort, port);
  EXPECT_FALSE(orvi::test::PortIsFree(port));
  EXPECT_TRUE(model.ServiceOpen());
  EXPECT_EQ(recorder.heard, (std::vector<std::string>{"device", "device", "server", "device"}))
      << "removal; arrival; settled: the server started, then the device";
}

// The remote protocol needs no dialog; a controller's key press is answered
// when the key is up, even when the device went away meanwhile.
TEST_F(PanelModelTest, TheRemoteProtocolRunsOnTheModelAloneAndAnswersAKeyAcrossAnUnplug) {
  ASSERT_TRUE(model.Start());
  RemoteService remote(model);
  const uint16_t port = UdpTestSocket(INADDR_ANY, 0).Port();
  ASSERT_TRUE(model.StartServer(port));
  UdpTestSocket client;
  std::optional<orvi::test::Datagram> reply;
  const auto ask = [&](const char* request) {
    reply.reset();
    EXPECT_TRUE(client.SendTo(request, port));
    return WaitUntil([&] { return (reply = client.Receive(0)).has_value(); }, 5000);
  };
  ASSERT_TRUE(ask(R"({"api":"get_status"})"));
  EXPECT_NE(reply->bytes.find(R"("asio":{"buffer_size":"10","bit":"16"})"), std::string::npos) << reply->bytes;

  EXPECT_TRUE(client.SendTo(R"({"api":"vol_up"})", port));
  ASSERT_TRUE(WaitUntil([&] { return remote.KeysWaiting() == 1; }, 5000));
  orvi::sim::Lab::Unplug();
  ASSERT_TRUE(WaitUntil([&] { return (reply = client.Receive(0)).has_value(); }, 5000)) << "the key was never answered";
  EXPECT_EQ(reply->bytes, R"({"status":"ok","output":"volume","error":"no"})");
  EXPECT_EQ(remote.KeysWaiting(), 0u);
}

}  // namespace
