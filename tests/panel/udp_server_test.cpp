// The remote-control server's transport over real UDP on the loopback
// address: what a receive slot holds, which slots are used, what is dropped,
// where replies and broadcasts go, and a stop that meets a pending hand-over.
#include "panel/model/udp_server.h"

#include <atomic>
#include <functional>
#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "panel/model/messages.h"
#include "panel/model/network_adapters.h"
#include "tests/panel/panel_harness.h"
#include "tests/panel/udp_test_socket.h"

namespace orvi::test {
namespace {

using panel::kSlotHeader;
using panel::UdpServer;

constexpr uint32_t kSlotSize = 1024;
constexpr size_t kPayloadArea = kSlotSize - kSlotHeader;

struct Delivery {
  WPARAM index;
  sockaddr_in from;
  std::string payloadArea;  // the whole area, zeros included
};

// A window on the test thread that takes the server's hand-overs; it runs
// while the test waits (WaitUntil lets messages through).
class DatagramSink {
 public:
  DatagramSink() {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = Proc;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "OrviTestDatagramSink";
    RegisterClassA(&wc);
    m_hwnd = CreateWindowA(wc.lpszClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrA(m_hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  }
  ~DatagramSink() { DestroyWindow(m_hwnd); }
  HWND hwnd() const { return m_hwnd; }

  std::vector<Delivery> deliveries;
  // Work done inside a hand-over, while the receive thread waits.
  std::function<void(const uint8_t* slot)> onDelivery;

 private:
  static LRESULT CALLBACK Proc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != panel::WMU_REMOTE_DATAGRAM) return DefWindowProcA(hwnd, message, wParam, lParam);
    auto* self = reinterpret_cast<DatagramSink*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    const auto* slot = reinterpret_cast<const uint8_t*>(lParam);
    Delivery d{wParam, {}, std::string(reinterpret_cast<const char*>(slot + kSlotHeader), kPayloadArea)};
    std::memcpy(&d.from, slot, sizeof d.from);
    self->deliveries.push_back(d);
    if (self->onDelivery) self->onDelivery(slot);
    return 0;
  }
  HWND m_hwnd = nullptr;
};

class UdpServerTest : public testing::Test {
 protected:
  void SetUp() override {
    // A port nobody holds: bind one, note it, let it go.
    UdpTestSocket probe(INADDR_ANY, 0);
    ASSERT_TRUE(probe.Valid());
    port = probe.Port();
  }
  void TearDown() override { server.StopServer(); }

  bool WaitForDeliveries(size_t n) {
    return WaitUntil([&] { return sink.deliveries.size() >= n; }, 5000);
  }

  DatagramSink sink;
  UdpServer server{sink.hwnd()};
  UdpTestSocket client;
  uint16_t port = 0;
};

TEST_F(UdpServerTest, SlotHoldsTheSenderAndThePayloadZeroFilled) {
  ASSERT_EQ(server.StartServer(kSlotSize, port), S_OK);
  const std::string full(kPayloadArea, 'x');
  struct Case {
    const char* name;
    std::string datagram;
  } cases[] = {{"empty", ""}, {"text", R"({"api":"orvi"})"}, {"area filled, no zero", full}};
  size_t n = 0;
  for (const Case& c : cases) {
    ASSERT_TRUE(client.SendTo(c.datagram, port)) << c.name;
    ASSERT_TRUE(WaitForDeliveries(++n)) << c.name;
    const Delivery& d = sink.deliveries.back();
    std::string expected = c.datagram;
    expected.resize(kPayloadArea, '\0');
    EXPECT_EQ(d.payloadArea, expected) << c.name;
    EXPECT_EQ(d.from.sin_family, AF_INET) << c.name;
    EXPECT_EQ(ntohl(d.from.sin_addr.s_addr), kLoopback) << c.name;
    EXPECT_EQ(ntohs(d.from.sin_port), client.Port()) << c.name;
  }
}

TEST_F(UdpServerTest, TooLongADatagramIsDroppedAndTheSlotsGoRound) {
  ASSERT_EQ(server.StartServer(kSlotSize, port), S_OK);
  ASSERT_TRUE(client.SendTo(std::string(kPayloadArea + 1, 'y'), port));
  // Two batches, each within the ring (this thread takes no hand-over while
  // it sends), together more than it holds.
  const size_t batch = panel::kRingSlots / 2 + 4, n = 2 * batch;
  for (size_t i = 0; i < n; ++i) {
    ASSERT_TRUE(client.SendTo("n" + std::to_string(i), port));
    if (i + 1 == batch) {
      ASSERT_TRUE(WaitForDeliveries(batch));
    }
  }
  ASSERT_TRUE(WaitForDeliveries(n));
  // Give a wrongly delivered long datagram time to show up as one more.
  WaitUntil([] { return false; }, 100);
  ASSERT_EQ(sink.deliveries.size(), n) << "the 993-byte datagram was delivered";
  EXPECT_EQ(server.Dropped(), 1u);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(sink.deliveries[i].index, i % panel::kRingSlots);
    EXPECT_EQ(sink.deliveries[i].payloadArea.c_str(), "n" + std::to_string(i));
  }
}

// The receive thread never waits for the owner: while this thread takes no
// hand-over, datagrams fill the ring and the rest are counted as dropped;
// then the ring's are handed over in order. Nothing is lost uncounted.
TEST_F(UdpServerTest, ADatagramWithNoRoomIsCountedAsDropped) {
  ASSERT_EQ(server.StartServer(kSlotSize, port), S_OK);
  constexpr size_t kSent = 3 * panel::kRingSlots;
  for (size_t i = 0; i < kSent; ++i) ASSERT_TRUE(client.SendTo(std::to_string(i), port));
  // Waits without taking messages: the first hand-over stays pending.
  for (int waited = 0; server.Dropped() < kSent - panel::kRingSlots && waited < 5000; waited += 10) Sleep(10);
  EXPECT_EQ(server.Dropped(), kSent - panel::kRingSlots);
  ASSERT_TRUE(WaitUntil([&] { return sink.deliveries.size() + server.Dropped() == kSent; }, 5000))
      << sink.deliveries.size() << " handed over, " << server.Dropped() << " dropped";
  ASSERT_EQ(sink.deliveries.size(), panel::kRingSlots) << "the ring's slots, the pending one among them";
  for (size_t i = 0; i < sink.deliveries.size(); ++i) {
    EXPECT_EQ(sink.deliveries[i].payloadArea.c_str(), std::to_string(i)) << "in order";
  }
}

TEST_F(UdpServerTest, PortHeldElsewhereFailsAndAFreePortStartsAfterTheStop) {
  UdpTestSocket holder(INADDR_ANY, port);
  ASSERT_TRUE(holder.Valid());
  EXPECT_EQ(server.StartServer(kSlotSize, port), E_FAIL);
  server.StopServer();
  EXPECT_FALSE(server.Running());
  uint16_t free = 0;
  {
    UdpTestSocket other(INADDR_ANY, 0);
    free = other.Port();
  }
  EXPECT_EQ(server.StartServer(kSlotSize, free), S_OK);
  server.StopServer();
  EXPECT_TRUE(PortIsFree(free)) << "the stop left the port bound";
  // A stop of an idle server changes nothing.
  server.StopServer();
  EXPECT_FALSE(server.Running());
}

TEST_F(UdpServerTest, ReplyLeavesFromAnotherPortAndReachesTheRequester) {
  ASSERT_EQ(server.StartServer(kSlotSize, port), S_OK);
  ASSERT_TRUE(client.SendTo("ask", port));
  ASSERT_TRUE(WaitForDeliveries(1));
  const sockaddr_in& from = sink.deliveries[0].from;
  ASSERT_EQ(UdpServer::SendReply("answer", 6, ntohl(from.sin_addr.s_addr), from.sin_port), S_OK);
  const auto reply = client.Receive(5000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->bytes, "answer");
  EXPECT_NE(ntohs(reply->from.sin_port), port);
}

// Stopping while datagrams keep arriving: the stop comes while a hand-over
// is pending (the sink is busy inside one), many times. Each stop must end
// within its bound, no hand-over may come after it, and every hand-over must
// see its slot whole.
TEST_F(UdpServerTest, StopDuringAPendingHandOverNeitherHangsNorLeavesAHandOverBehind) {
  std::atomic<bool> sending{true};
  std::thread flood([&] {
    UdpTestSocket sender;
    for (uint32_t n = 0; sending; ++n) {
      std::string payload(64, static_cast<char>('a' + n % 26));
      sender.SendTo(payload, port);
      if (n % 8 == 0) Sleep(1);
    }
  });
  bool torn = false;
  bool stopping = false;
  int handedOverDuringStop = 0;
  sink.onDelivery = [&](const uint8_t* slot) {
    if (stopping) ++handedOverDuringStop;
    const char* p = reinterpret_cast<const char*>(slot + kSlotHeader);
    if (std::string(p, 64) != std::string(64, p[0]) || p[64] != '\0') torn = true;
    Sleep(2);  // the receive thread waits in its hand-over meanwhile
  };
  for (int round = 0; round < 60 && !HasFatalFailure(); ++round) {
    const size_t before = sink.deliveries.size();
    ASSERT_EQ(server.StartServer(kSlotSize, port), S_OK) << "round " << round;
    ASSERT_TRUE(WaitForDeliveries(before + 2)) << "round " << round;
    // The next hand-over is on its way: stop from inside the message loop,
    // as the page's button does.
    const DWORD start = GetTickCount();
    stopping = true;
    server.StopServer();
    stopping = false;
    const DWORD took = GetTickCount() - start;
    EXPECT_LT(took, panel::kStopWaitMs) << "round " << round << ": the stop waited its whole bound";
    const size_t after = sink.deliveries.size();
    WaitUntil([] { return false; }, 20);
    EXPECT_EQ(sink.deliveries.size(), after) << "round " << round << ": a hand-over came after the stop";
  }
  sending = false;
  flood.join();
  EXPECT_FALSE(torn);
  // The case this test is for did happen: stops met pending hand-overs.
  EXPECT_GT(handedOverDuringStop, 0);
}

// An adapter record's address text: a /32 mask and the limited broadcast
// address are addresses like any other; text that is none gives 0, and a text
// filling its field without a terminator is read within it.
TEST(AdapterAddress, DottedTextBecomesTheAddressInNetworkOrder) {
  const struct {
    const char* text;
    uint32_t address;  // host byte order
  } kCases[] = {
      {"192.168.1.20", 0xC0A80114},     {"255.255.255.255", 0xFFFFFFFF}, {"255.255.255.0", 0xFFFFFF00},
      {"0.0.0.0", 0},                   {"", 0},                         {"256.1.1.1", 0},
      {"1.2.3", 0},                     {"not an address", 0},           {"123.123.123.1234", 0},
  };
  for (const auto& c : kCases) {
    IP_ADDRESS_STRING text{};
    std::memcpy(text.String, c.text, std::strlen(c.text) < sizeof text.String ? std::strlen(c.text) : sizeof text.String);
    EXPECT_EQ(ntohl(panel::ParseAdapterAddress(text)), c.address) << '"' << c.text << '"';
  }
  IP_ADDRESS_STRING full;
  std::memset(full.String, '1', sizeof full.String);
  EXPECT_EQ(panel::ParseAdapterAddress(full), 0u) << "sixteen digits and no terminator";
}

// Run inside the test network only (scripts/lib/env.sh): the notification
// goes to a subnet's broadcast address.
TEST(UdpBroadcast, GoesToTheSubnetsBroadcastAddress) {
  ASSERT_TRUE(GetEnvironmentVariableA("ORVI_PRIVATE_NETWORK", nullptr, 0) > 0)
      << "broadcasts are tested only inside the scripts' private network";
  UdpTestSocket listener(INADDR_ANY, 0, true);
  ASSERT_TRUE(listener.Valid());
  const uint32_t adapter = 0x0A4D0101, mask = 0xFFFFFF00;  // 10.77.1.1/24
  ASSERT_EQ(UdpServer::SendBroadcast(mask, adapter, listener.Port(), "hello", 6), S_OK);
  const auto d = listener.Receive(5000);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, std::string("hello", 6));
  EXPECT_EQ(d->destination, 0x0A4D01FFu) << "sent to another address than 10.77.1.255";
}

}  // namespace
}  // namespace orvi::test
