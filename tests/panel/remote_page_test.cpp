// The remote-control page and the network settings dialog in a running
// panel, driven as a user and a remote controller do: buttons pressed by
// message, requests sent over real UDP on the loopback address, the replies
// and the panel's controls read back. The adapter and broadcast cases run in
// the scripts' private test network (10.77.1.1/24 and 10.77.2.1/24).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "status_block/layout.h"
#include "panel/framework/controls.h"
#include "panel/model/product.h"
#include "panel/remote/protocol.h"
#include "panel/views/dialog_tables.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"
#include "tests/panel/udp_test_socket.h"
#include "tests/support/process_counts.h"

namespace orvi::test {
namespace {

using namespace orvi::panel;

constexpr char kOk[] = R"({"status":"ok","output":{},"error":"no"})";
constexpr char kFail[] = R"({"status":"fail","output":{},"error":"no"})";
constexpr uint32_t kAdapter1 = 0x0A4D0101, kAdapter2 = 0x0A4D0201;  // 10.77.1.1, 10.77.2.1

bool InPrivateNetwork() { return GetEnvironmentVariableA("ORVI_PRIVATE_NETWORK", nullptr, 0) > 0; }

uint16_t FreePort() {
  UdpTestSocket probe(INADDR_ANY, 0);
  return probe.Port();
}

// An IP address control's address; nullopt when it is blank.
std::optional<uint32_t> Address(HWND dialog, int id) {
  HWND field = GetDlgItem(dialog, id);
  if (SendMessageA(field, IPM_ISBLANK, 0, 0)) return std::nullopt;
  DWORD address = 0;
  SendMessageA(field, IPM_GETADDRESS, 0, reinterpret_cast<LPARAM>(&address));
  return address;
}

class RemotePageTest : public EndpointPageTest {
 protected:
  void SetUp() override {
    EndpointPageTest::SetUp();
    PanelHarness::SetSwitch("RmtCtrlPP", 1);
    ASSERT_TRUE(panel.Start());
    page = panel.PageWindow(&CNimboACPLDlg::m_pPageRemote);
    ASSERT_TRUE(page) << "no remote-control page";
    port = FreePort();
    SetPageText(IDC_RMT_PORT, std::to_string(port));
  }

  void SetPageText(int id, const std::string& text) {
    panel.OnUi([&] { SetDlgItemTextA(page, id, text.c_str()); });
  }
  std::string PageText(int id) const { return ui::GetText(page, id); }
  void PressPage(int id) { SendMessageA(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }
  void ActivateFromMainWindow() { panel.Command(IDC_NETWORK_SERVER, BN_CLICKED); }
  std::optional<std::string> Ask(const std::string& request) { return client.Ask(request, port); }

  HWND page = nullptr;
  uint16_t port = 0;
  UdpTestSocket client;
};

TEST_F(RemotePageTest, ActivateStartsAndStopsTheServerAndBothCaptionsFollow) {
  EXPECT_EQ(PageText(IDC_RMT_ACTIVATE), "Activate");
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Network Server");

  ActivateFromMainWindow();
  EXPECT_EQ(PageText(IDC_RMT_ACTIVATE), "Deactivate");
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Deactivate");
  EXPECT_FALSE(PortIsFree(port)) << "the server did not bind the port in the box";
  EXPECT_EQ(Ask(R"({"api":"orvi"})"), kOk);
  EXPECT_EQ(Address(panel.Window(), IDC_REMOTE_ADDRESS), kLoopback);
  EXPECT_EQ(Address(page, IDC_RMT_REMOTE_ADDRESS), kLoopback);

  PressPage(IDC_RMT_ACTIVATE);
  EXPECT_EQ(PageText(IDC_RMT_ACTIVATE), "Activate");
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Network Server");
  EXPECT_TRUE(PortIsFree(port)) << "the stop left the port bound";
  EXPECT_EQ(Address(panel.Window(), IDC_REMOTE_ADDRESS), std::nullopt);
}

// The port box takes 1 to 65535 in digits and nothing else: any other text
// starts no server (before, "70000" bound port 4464 and "80x" port 80).
TEST_F(RemotePageTest, ThePortBoxTakesOnlyAPort) {
  for (const char* text : {"", "0", "65536", "70000", "4294967376", "80x", "-1", " 80", "8 0", "port"}) {
    SetPageText(IDC_RMT_PORT, text);
    ActivateFromMainWindow();
    EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Network Server") << '"' << text << '"';
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel.Window(), IDC_NETWORK_SERVER))) << '"' << text << '"';
  }
  EXPECT_TRUE(PortIsFree(4464));
  SetPageText(IDC_RMT_PORT, std::to_string(port));
  ActivateFromMainWindow();
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Deactivate");
  EXPECT_EQ(Ask(R"({"api":"orvi"})"), kOk);
}

TEST_F(RemotePageTest, AStartThatFailsKeepsTheServerStopped) {
  UdpTestSocket holder(INADDR_ANY, port);
  ASSERT_TRUE(holder.Valid());
  ActivateFromMainWindow();
  EXPECT_EQ(PageText(IDC_RMT_ACTIVATE), "Activate");
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Network Server");
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(panel.Window(), IDC_NETWORK_SERVER)));
}

// Replies and silences. A request that gets no reply is followed by "orvi":
// the server takes datagrams in order, so the next reply must be that one.
TEST_F(RemotePageTest, EachKindOfDatagramGetsItsAnswer) {
  ActivateFromMainWindow();
  struct Case {
    const char* name;
    std::string request;
    std::optional<std::string> reply;  // nullopt: none
  } cases[] = {
      {"probe", std::string(), std::string(1, '\0')},
      {"hello", R"({"api":"orvi"})", kOk},
      {"acknowledgement ok", R"({"status":"ok"})", std::nullopt},
      {"acknowledgement fail", R"({"status":"fail"})", std::nullopt},
      {"acknowledgement of another word", R"({"status":"maybe"})", kFail},
      {"acknowledgement before a name", R"({"status":"ok","api":"get_status"})", std::nullopt},
      {"unknown request", R"({"api":"reboot"})", kFail},
      {"no name", R"({"input":{}})", kFail},
      {"not JSON", "get_status", kFail},
      {"not an object", R"(["api","orvi"])", kFail},
      {"misc with a skipped line", R"({"api":"set_misc_status","input":{"gpio":{"9":"x","2":1}}})", kOk},
      {"set with an unknown member", R"({"api":"set_asio_status","input":{"buffer_size":"7"},"x":1})", kFail},
      {"text after a zero byte", std::string(R"({"api":"orvi"})") + '\0' + "junk", kOk},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(client.SendTo(c.request, port)) << c.name;
    if (!c.reply) {
      ASSERT_TRUE(client.SendTo(R"({"api":"orvi"})", port)) << c.name;
    }
    const auto reply = client.Receive(5000);
    ASSERT_TRUE(reply) << c.name << ": no reply";
    EXPECT_EQ(reply->bytes, c.reply ? *c.reply : std::string(kOk)) << c.name;
    EXPECT_NE(ntohs(reply->from.sin_port), port) << c.name << ": the reply left from the server's port";
  }
}

TEST_F(RemotePageTest, PlaybackSetByRequestReachesTheEndpointAndTheStatus) {
  ActivateFromMainWindow();
  EXPECT_EQ(Ask(R"({"api":"set_playback_status","input":{"rate":"96000","bit":"24","volume":75}})"), kOk);
  uint32_t channels = 0, rate = 0, bits = 0, mask = 0;
  ASSERT_EQ(other.GetRenderFormat(&channels, &rate, &bits, &mask), S_OK);
  EXPECT_EQ(rate, 96000u);
  EXPECT_EQ(bits, 24u);
  // 75 % of the range, as the device's 0.5 dB steps hold it, reads back
  // truncated: the percentage of the level actually set.
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  ASSERT_EQ(other.GetRenderVolume(&left, &right, &minimum, &maximum, &step), S_OK);
  EXPECT_NEAR(left, minimum + 0.75f * (maximum - minimum), step);
  const std::string volume = std::to_string(remote::PercentFromLevel(left, minimum, maximum));
  const auto status = Ask(R"({"api":"get_status"})");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->rfind(R"({"status":"ok","output":{"playback":{"rate":"96000","bit":"24","volume":")" + volume + R"("},)", 0),
            0u)
      << *status;
  EXPECT_NE(status->find(R"("misc":{"gpio":{"0":0,"2":1,"4":0,"5":1}}},"error":"no"})"), std::string::npos) << *status;

  // Volume 0 mutes and sets the bottom of the range.
  EXPECT_EQ(Ask(R"({"api":"set_playback_status","input":{"volume":0}})"), kOk);
  BOOL muted = FALSE;
  panel.OnUi([&] { panel.Model().PlaybackMute(&muted); });
  EXPECT_TRUE(muted);
  const auto after = Ask(R"({"api":"get_status"})");
  ASSERT_TRUE(after);
  EXPECT_NE(after->find(R"("playback":{"rate":"96000","bit":"24","volume":"0"})"), std::string::npos) << *after;
  // A request without input re-applies what is set.
  EXPECT_EQ(Ask(R"({"api":"set_playback_status"})"), kOk);
}

TEST_F(RemotePageTest, RecordingInputChosenByName) {
  ActivateFromMainWindow();
  for (const char* resource : {"SPDIF Rx", "Line In"}) {
    EXPECT_EQ(Ask(std::string(R"({"api":"set_record_status","input":{"resource":")") + resource + R"("}})"), kOk);
    const auto status = Ask(R"({"api":"get_status"})");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(std::string(R"("resource":")") + resource + '"'), std::string::npos) << *status;
  }
}

TEST_F(RemotePageTest, AsioSettingsGoToTheStatusBlock) {
  ActivateFromMainWindow();
  panel.Command(IDC_ASIO_BUTTON);  // the ASIO page has a tab in this layout
  for (const auto& [buffer, bits] : {std::pair{"7", "16"}, std::pair{"600", "16"}}) {
    EXPECT_EQ(Ask(std::string(R"({"api":"set_asio_status","input":{"buffer_size":")") + buffer + R"(","bit":")" +
                  bits + R"("}})"),
              kOk);
    const auto status = Ask(R"({"api":"get_status"})");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find(std::string(R"("asio":{"buffer_size":")") + buffer + R"(","bit":")" + bits + R"("})"),
              std::string::npos)
        << *status;
  }
  HANDLE map = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Product::StatusBlockName().c_str());
  ASSERT_TRUE(map);
  auto* block = static_cast<DriverStatusBlock*>(MapViewOfFile(map, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->dwBufferSizeSetting, 6000u);
  EXPECT_EQ(block->dwBitsSetting, 16u);
  // The ASIO page's buffer list shows the remote change, and then one the
  // driver reports.
  const auto listed = [&] {
    HWND asio = panel.PageWindow(&CNimboACPLDlg::m_pPageAsio);
    return ui::ComboItemText(asio, IDC_ASIO_BUFFER_LIST, ui::ComboSelection(asio, IDC_ASIO_BUFFER_LIST));
  };
  EXPECT_EQ(listed(), "600");
  block->dwBufferSizeSetting = 250;
  block->dwChanged = 1;
  panel.Tick();
  EXPECT_EQ(listed(), "25");
  UnmapViewOfFile(block);
  CloseHandle(map);
}

// What the user chose on a page is what a controller reads, and what a
// controller set is what the pages show.
TEST_F(RemotePageTest, ThePagesAndTheControllerSeeOneAnothersChanges) {
  ActivateFromMainWindow();
  HWND play = panel.PageWindow(&CNimboACPLDlg::m_pPagePlay);
  ASSERT_TRUE(play);
  SendDlgItemMessageA(play, kPlayRateButtons[4], BM_CLICK, 0, 0);  // 96000 Hz
  SendDlgItemMessageA(play, IDC_PLAY_BITS_24, BM_CLICK, 0, 0);
  const auto status = Ask(R"({"api":"get_status"})");
  ASSERT_TRUE(status);
  EXPECT_NE(status->find(R"("playback":{"rate":"96000","bit":"24",)"), std::string::npos) << *status;

  EXPECT_EQ(Ask(R"({"api":"set_record_status","input":{"rate":"96000","bit":"16","resource":"SPDIF Rx"}})"), kOk);
  HWND record = panel.PageWindow(&CNimboACPLDlg::m_pPageRecord);
  ASSERT_TRUE(record);
  EXPECT_TRUE(ui::IsChecked(record, kRecordRateButtons[4]));
  EXPECT_TRUE(ui::IsChecked(record, IDC_REC_BITS_16));
  EXPECT_FALSE(ui::IsChecked(record, IDC_REC_BITS_24));
  EXPECT_EQ(ui::ComboSelection(record, IDC_REC_INPUT_LIST), 1) << "SPDIF Rx";
}

// A value the panel does not offer is answered "fail" and changes nothing: not
// the endpoints, not the status block, not what get_status reports.
TEST_F(RemotePageTest, ValuesThePanelDoesNotOfferAreRefusedAndChangeNothing) {
  ActivateFromMainWindow();
  ASSERT_EQ(Ask(R"({"api":"set_asio_status","input":{"buffer_size":"10","bit":"16"}})"), kOk);
  const auto before = Ask(R"({"api":"get_status"})");
  ASSERT_TRUE(before);
  uint32_t inputBefore = 0;
  ASSERT_EQ(other.GetSelectedInput(&inputBefore), S_OK);
  const char* refused[] = {
      R"({"api":"set_playback_status","input":{"rate":"12345"}})",
      R"({"api":"set_playback_status","input":{"bit":"20","volume":3}})",
      R"({"api":"set_playback_status","input":{"rate":"4294967295"}})",
      R"({"api":"set_record_status","input":{"resource":"Line Out","volume":3}})",
      R"({"api":"set_record_status","input":{"rate":"12345","resource":"SPDIF Rx"}})",
      R"({"api":"set_record_status","input":{"bit":"8"}})",
      R"({"api":"set_asio_status","input":{"buffer_size":"601"}})",
      R"({"api":"set_asio_status","input":{"buffer_size":"11"}})",
      R"({"api":"set_asio_status","input":{"buffer_size":"1"}})",
      R"({"api":"set_asio_status","input":{"buffer_size":"429496730"}})",
      R"({"api":"set_asio_status","input":{"buffer_size":"4294967295"}})",
      R"({"api":"set_asio_status","input":{"bit":"20"}})",
      // The driver's settings here list 16 bits only (no SupporBitsPerSample
      // saved): the page shows no 32-bit button.
      R"({"api":"set_asio_status","input":{"bit":"32"}})",
      R"({"api":"set_asio_status","input":{"bit":"0","buffer_size":"20"}})",
  };
  for (const char* request : refused) {
    EXPECT_EQ(Ask(request), kFail) << request;
    EXPECT_EQ(Ask(R"({"api":"get_status"})"), before) << "after " << request;
    uint32_t input = 0;
    ASSERT_EQ(other.GetSelectedInput(&input), S_OK);
    EXPECT_EQ(input, inputBefore) << "after " << request;
  }
}

TEST_F(RemotePageTest, CapabilitiesAndStreamsAsTheControllerSeesThem) {
  ActivateFromMainWindow();
  const auto data = Ask(R"({"api":"get_data"})");
  ASSERT_TRUE(data);
  EXPECT_NE(data->find(R"("buffer_size":["2","3","4","5","6","7","8","9","10",)"), std::string::npos) << *data;
  EXPECT_NE(data->find(R"("450","500"])"), std::string::npos) << *data;
  EXPECT_EQ(data->find(R"("600")"), std::string::npos) << *data;
  EXPECT_NE(data->find(R"("resource":["SPDIF Rx","Line In"])"), std::string::npos) << *data;

  // Nothing plays: two datagrams, playback first.
  ASSERT_TRUE(client.SendTo(R"({"api":"get_playing_status"})", port));
  const auto first = client.Receive(5000), second = client.Receive(5000);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->bytes, R"({"status":"ok","output":{"playback":""},"error":"no"})");
  EXPECT_EQ(second->bytes, R"({"status":"ok","output":{"asio":""},"error":"no"})");
}

TEST_F(RemotePageTest, TheServerSurvivesALayoutSwitchAndOnePressStopsIt) {
  ActivateFromMainWindow();
  panel.Command(IDC_ASIO_BUTTON);
  HWND replaced = page;
  page = panel.PageWindow(&CNimboACPLDlg::m_pPageRemote);
  ASSERT_TRUE(page);
  ASSERT_NE(page, replaced);
  EXPECT_EQ(PageText(IDC_RMT_ACTIVATE), "Deactivate");
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Deactivate");
  EXPECT_TRUE(panel.Visible(IDC_NETWORK_SERVER)) << "the ASIO layout shows the remote-control group";
  EXPECT_EQ(Ask(R"({"api":"orvi"})"), kOk);

  ActivateFromMainWindow();
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Network Server");
  EXPECT_TRUE(PortIsFree(port));
}

// The server stops with the device: the port is freed and the main window
// reads stopped. It starts again, on its port, when the device returns; and
// a server the user stopped stays stopped.
TEST_F(RemotePageTest, TheServerStopsAtUnplugAndStartsAgainAtArrival) {
  ActivateFromMainWindow();
  ASSERT_EQ(Ask(R"({"api":"orvi"})"), kOk);
  sim::Lab::Unplug();
  EXPECT_EQ(panel.Tabs(IDC_TAB_PLAYBACK), std::vector<std::string>{"Information"});
  EXPECT_TRUE(PortIsFree(port)) << "the server still holds its port with no device";
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Network Server");
  EXPECT_EQ(panel.PageWindow(&CNimboACPLDlg::m_pPageRemote), nullptr);

  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return panel.PageWindow(&CNimboACPLDlg::m_pPageRemote) != nullptr; }, 10000));
  page = panel.PageWindow(&CNimboACPLDlg::m_pPageRemote);
  EXPECT_EQ(PageText(IDC_RMT_ACTIVATE), "Deactivate");
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Deactivate");
  EXPECT_EQ(PageText(IDC_RMT_PORT), std::to_string(port));
  EXPECT_EQ(Ask(R"({"api":"orvi"})"), kOk);

  // Stopped by the user: the next arrival leaves it stopped.
  ActivateFromMainWindow();
  ASSERT_TRUE(PortIsFree(port));
  sim::Lab::Unplug();
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  ASSERT_TRUE(WaitUntil([&] { return panel.PageWindow(&CNimboACPLDlg::m_pPageRemote) != nullptr; }, 10000));
  page = panel.PageWindow(&CNimboACPLDlg::m_pPageRemote);
  EXPECT_EQ(PageText(IDC_RMT_ACTIVATE), "Activate");
  EXPECT_EQ(panel.Text(IDC_NETWORK_SERVER), "Network Server");
  EXPECT_TRUE(PortIsFree(port));
}

// The flood's sender: one datagram a millisecond, every third a volume key
// from a socket of its own (its answer names it), the others a hello or a
// get_data from the test's socket; and the answers as they come.
class Flood {
 public:
  // `droppedSoFar` answers how many datagrams the panel has dropped so far.
  Flood(const UdpTestSocket& client, uint16_t port, std::function<uint64_t()> droppedSoFar)
      : m_client(client), m_port(port), m_dropped(std::move(droppedSoFar)), m_droppedAtStart(m_dropped()) {}

  struct KeyRequest {
    bool up;
    std::unique_ptr<UdpTestSocket> socket;  // until its answer came
    std::string reply;
  };

  // Sends for `ms`, then takes answers until every datagram is answered or
  // counted as dropped (or `drainMs` passed).
  void Run(ULONGLONG ms, ULONGLONG drainMs) {
    const ULONGLONG start = GetTickCount64();
    size_t due = 0;
    for (ULONGLONG elapsed = 0; elapsed < ms; elapsed = GetTickCount64() - start) {
      for (; due < elapsed || due == 0; ++due) Send();  // caught up, at least one
      Poll();
      Sleep(1);
    }
    for (const ULONGLONG drain = GetTickCount64(); Accounted() < sent && GetTickCount64() - drain < drainMs;) {
      Poll();
      Sleep(10);
    }
    Sleep(200);  // what comes late shows as a surplus
    Poll();
    dropped = m_dropped() - m_droppedAtStart;
  }

  size_t sent = 0, otherReplies = 0;
  uint64_t dropped = 0;
  std::vector<KeyRequest> keys;

 private:
  size_t Accounted() const {
    return otherReplies + (keys.size() - m_unanswered.size()) + static_cast<size_t>(m_dropped() - m_droppedAtStart);
  }
  void Send() {
    if (sent % 3 == 0) {
      const bool up = (sent / 3) % 5 < 2;
      keys.push_back({up, std::make_unique<UdpTestSocket>(), {}});
      EXPECT_TRUE(keys.back().socket->SendTo(up ? R"({"api":"vol_up"})" : R"({"api":"vol_down"})", m_port));
      m_unanswered.push_back(keys.size() - 1);
    } else {
      EXPECT_TRUE(m_client.SendTo(sent % 3 == 1 ? R"({"api":"orvi"})" : R"({"api":"get_data"})", m_port));
    }
    ++sent;
  }
  void Poll() {
    while (m_client.Receive(0)) ++otherReplies;
    std::erase_if(m_unanswered, [&](size_t i) {
      auto reply = keys[i].socket->Receive(0);
      if (!reply) return false;
      keys[i].reply = reply->bytes;
      keys[i].socket.reset();
      return true;
    });
  }

  const UdpTestSocket& m_client;
  uint16_t m_port;
  std::function<uint64_t()> m_dropped;
  uint64_t m_droppedAtStart;
  std::vector<size_t> m_unanswered;  // indexes into keys
};

// A remote controller floods the panel twice: 1,000 datagrams a second for
// ten seconds, a third of them volume keys. In each flood the window answers
// every 50 ms probe within 100 ms; every datagram is answered or counted as
// dropped; each key request the panel took is pressed on the device in the
// order sent. The first flood makes what the process makes once and keeps
// (the allocator's high water, a thread's cached objects); after the second
// the process holds the handles and the memory it held after the first, so
// nothing grows with the datagrams.
TEST_F(RemotePageTest, AFloodOfRequestsNeverStallsTheWindowAndLosesNoKey) {
  ActivateFromMainWindow();
  const auto droppedSoFar = [&] {
    uint64_t dropped = 0;
    panel.OnUi([&] { dropped = panel.Model().DroppedDatagrams(); });
    return dropped;
  };
  // A round of each kind first: the device worker makes what it keeps at
  // its first request, not in the window's time.
  Flood(client, port, droppedSoFar).Run(3, 5000);
  HandleTypes handlesBefore;
  SIZE_T memoryBefore = 0;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("flood " + std::to_string(round + 1));
    const std::vector<sim::HidLogEntry> earlier = sim::Lab::HidReports();
    const uint32_t lastReport = earlier.empty() ? 0 : earlier.back().sequence;

    // The probe: how long the window takes to answer a message.
    std::atomic<bool> flooding{true};
    DWORD longestAnswerMs = 0, probes = 0;
    std::thread probe([&] {
      while (flooding) {
        const ULONGLONG start = GetTickCount64();
        DWORD_PTR result = 0;
        SendMessageTimeoutA(panel.Window(), WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
        longestAnswerMs = std::max<DWORD>(longestAnswerMs, static_cast<DWORD>(GetTickCount64() - start));
        ++probes;
        Sleep(50);
      }
    });
    Flood flood(client, port, droppedSoFar);
    flood.Run(10000, 30000);  // the keys taken are pressed one after another, 0.8 s each
    flooding = false;
    probe.join();
    std::printf("[ measured ] flood %d: %zu datagrams in 10 s, %llu dropped; %lu probes, the longest answer %lu ms\n",
                round + 1, flood.sent, static_cast<unsigned long long>(flood.dropped),
                static_cast<unsigned long>(probes), static_cast<unsigned long>(longestAnswerMs));

    EXPECT_LT(longestAnswerMs, 100u) << "the window stalled";
    EXPECT_GT(probes, 150u);
    std::vector<bool> pressed;  // the keys the panel took, in the order sent
    size_t refused = 0;
    for (const Flood::KeyRequest& k : flood.keys) {
      if (k.reply == R"({"status":"ok","output":"volume","error":"no"})") {
        pressed.push_back(k.up);
      } else if (k.reply == kFail) {
        ++refused;
      } else {
        EXPECT_TRUE(k.reply.empty()) << "a key's answer: " << k.reply;
      }
    }
    EXPECT_EQ(flood.otherReplies + pressed.size() + refused + flood.dropped, flood.sent)
        << flood.otherReplies << " other answers, " << pressed.size() << " keys pressed, " << refused
        << " refused, " << flood.dropped << " dropped";
    EXPECT_GE(pressed.size(), 10u) << "the keys were taken as they came free";
    std::vector<bool> onDevice;
    const std::vector<sim::HidLogEntry> reports = sim::Lab::HidReports(lastReport);
    for (size_t i = 0; i + 1 < reports.size(); i += 2) {
      EXPECT_TRUE(reports[i].bytes[3] == 1 || reports[i].bytes[3] == 2) << "a press of Volume + or Volume -";
      EXPECT_EQ(reports[i + 1].bytes[3], 0) << "its release";
      onDevice.push_back(reports[i].bytes[3] == 1);
    }
    EXPECT_EQ(reports.size() % 2, 0u);
    EXPECT_EQ(onDevice, pressed) << "the device's keys, in order, are the requests the panel took";
    flood.keys.clear();  // the sockets of the dropped requests
    panel.Tick();

    const HandleTypes handles = OpenHandlesByType();
    const SIZE_T memory = PrivateBytes();
    if (round == 0) {
      handlesBefore = handles;
      memoryBefore = memory;
      continue;
    }
    EXPECT_EQ(HandleDifference(handlesBefore, handles), "") << "handles after the second flood beyond the first's";
    std::printf("[ measured ] private bytes %llu after the first flood, %llu after the second\n",
                static_cast<unsigned long long>(memoryBefore), static_cast<unsigned long long>(memory));
    // The allocator may keep a little more of what it handed out; a leak of
    // 100 bytes a datagram would be a megabyte.
    EXPECT_LT(memory, memoryBefore + (1u << 20));
  }
}

TEST_F(RemotePageTest, AdaptersAreListedAndTheNotificationGoesToTheChosenSubnet) {
  ASSERT_TRUE(InPrivateNetwork()) << "adapters and broadcasts are tested only in the scripts' private network";
  // At start: the first adapter's address in the main window, the page's list empty.
  EXPECT_EQ(Address(panel.Window(), IDC_LOCAL_ADDRESS), kAdapter1);
  EXPECT_EQ(ui::ComboCount(page, IDC_RMT_ADAPTER), 0);
  for (int refresh = 0; refresh < 2; ++refresh) {
    PressPage(IDC_RMT_REFRESH);
    EXPECT_EQ(ui::ComboCount(page, IDC_RMT_ADAPTER), 2) << "refresh " << refresh;
    EXPECT_EQ(ui::ComboSelection(page, IDC_RMT_ADAPTER), 0);
    EXPECT_EQ(Address(page, IDC_RMT_LOCAL_ADDRESS), kAdapter1);
  }

  UdpTestSocket listener(INADDR_ANY, 0, true);
  ASSERT_TRUE(listener.Valid());
  SetPageText(IDC_RMT_PORT, std::to_string(listener.Port()));
  PressPage(IDC_RMT_NOTIFY);
  auto notification = listener.Receive(5000);
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->bytes, std::string("TarnexNotifyBC", 15));
  EXPECT_EQ(notification->destination, 0x0A4D01FFu);

  // The network settings dialog: the page's list, its choice, the port; the
  // second adapter chosen there is the one the next notification uses.
  PostMessageA(panel.Window(), WM_COMMAND, MAKEWPARAM(IDC_NETWORK_SETTING, BN_CLICKED), 0);
  HWND dialog = panel.WaitForDialog("Network Setting (Remote Control)", 5000);
  ASSERT_TRUE(dialog);
  EXPECT_EQ(ui::ComboCount(dialog, IDC_NIC_ADAPTER), 2);
  EXPECT_EQ(ui::ComboSelection(dialog, IDC_NIC_ADAPTER), 0);
  EXPECT_EQ(Address(dialog, IDC_NIC_LOCAL_ADDRESS), kAdapter1);
  EXPECT_EQ(ui::GetText(dialog, IDC_NIC_PORT), std::to_string(listener.Port())) << "the page's port";
  EXPECT_TRUE(ui::IsShown(dialog, IDC_NIC_NOTIFY));
  SendDlgItemMessageA(dialog, IDC_NIC_ADAPTER, CB_SETCURSEL, 1, 0);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDC_NIC_ADAPTER, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, IDC_NIC_ADAPTER)));
  EXPECT_EQ(Address(dialog, IDC_NIC_LOCAL_ADDRESS), kAdapter2);
  // A port box without a port keeps the dialog open; the port chosen there is
  // the one the page starts the server on.
  SetDlgItemTextA(dialog, IDC_NIC_PORT, "70000");
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  panel.Settle();
  EXPECT_TRUE(IsWindow(dialog)) << "OK took 70000 for a port";
  SetPageText(IDC_RMT_PORT, "1");  // the dialog's OK puts its own there
  SetDlgItemTextA(dialog, IDC_NIC_PORT, std::to_string(listener.Port()).c_str());
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindow(dialog); }, 5000));
  panel.Settle();
  EXPECT_EQ(Address(panel.Window(), IDC_LOCAL_ADDRESS), kAdapter2);
  EXPECT_EQ(PageText(IDC_RMT_PORT), std::to_string(listener.Port()));

  PressPage(IDC_RMT_NOTIFY);
  notification = listener.Receive(5000);
  ASSERT_TRUE(notification);
  EXPECT_EQ(notification->destination, 0x0A4D02FFu);
}

// The network settings dialog given an empty list, as the page gives it when
// it found no adapter: run modally on this thread, read and closed from a
// timer inside its loop.
struct SeenInDialog {
  bool seen = false;
  int entries = -1;
  std::optional<uint32_t> address;
  std::string port;
};
SeenInDialog g_seen;

void CALLBACK ReadAndClose(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = ShownWindowOfThread(GetCurrentThreadId(), "Network Setting (Remote Control)");
  if (!dialog) return;
  KillTimer(nullptr, timer);
  g_seen = {true, ui::ComboCount(dialog, panel::IDC_NIC_ADAPTER), Address(dialog, panel::IDC_NIC_LOCAL_ADDRESS),
            ui::GetText(dialog, panel::IDC_NIC_PORT)};
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
}

TEST(NetworkSettingDialog, AnEmptyListShowsLoopbackAndTheDefaultPort) {
  panel::CRmctNic dialog;
  dialog.m_bEnumerate = false;
  SetTimer(nullptr, 0, 20, ReadAndClose);
  EXPECT_EQ(dialog.DoModal(nullptr), IDOK);
  ASSERT_TRUE(g_seen.seen);
  EXPECT_EQ(g_seen.entries, 0);
  EXPECT_EQ(g_seen.address, kLoopback);
  EXPECT_EQ(g_seen.port, "5566");
  EXPECT_EQ(dialog.m_wServicePort, 5566);
}

}  // namespace
}  // namespace orvi::test
