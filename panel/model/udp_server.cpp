#include "panel/model/udp_server.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "panel/model/messages.h"
#include "platform/entry_barrier.h"

namespace orvi::panel {

namespace {

bool StartSockets() {
  WSADATA data;
  return WSAStartup(MAKEWORD(2, 2), &data) == 0;
}

// WSAStartup and a fresh IPv4 datagram socket; both undone by SendSocket's
// destructor.
class SendSocket {
 public:
  SendSocket() : m_up(StartSockets()) {
    if (m_up) m_socket.reset(socket(AF_INET, SOCK_DGRAM, 0));
  }
  ~SendSocket() {
    m_socket.reset();
    if (m_up) WSACleanup();
  }
  SendSocket(const SendSocket&) = delete;
  SendSocket& operator=(const SendSocket&) = delete;
  SOCKET get() const { return m_socket.get(); }

 private:
  bool m_up;
  UniqueSocket m_socket;
};

sockaddr_in Destination(uint32_t addressNet, uint16_t portNet) {
  sockaddr_in to = {};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = addressNet;
  to.sin_port = portNet;
  return to;
}

}  // namespace

UdpServer::UdpServer(HWND owner) : m_hWndOwner(owner) {}

UdpServer::~UdpServer() {
  StopServer();
}

HRESULT UdpServer::StartServer(uint32_t slotSize, uint16_t port) {
  if (m_state || slotSize <= kSlotHeader) return E_FAIL;
  auto* state = new (std::nothrow) ReceiveState{};
  if (!state) return E_FAIL;
  m_state = state;
  state->owner = m_hWndOwner;
  state->refs = 1;
  // The ring's slots, and one more that a datagram with no room is read into.
  state->ring.reset(std::calloc(kRingSlots + 1, slotSize));
  if (!state->ring) return E_FAIL;
  state->cbSlot = slotSize;

  if (!StartSockets()) return E_FAIL;
  m_bSocketsUp = true;
  state->socket.reset(socket(AF_INET, SOCK_DGRAM, 0));
  if (!state->socket) return E_FAIL;
  // Room for a burst while the receive thread is not scheduled.
  int size = 0;
  int length = sizeof(size);
  getsockopt(state->socket.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&size), &length);
  size *= 10;
  setsockopt(state->socket.get(), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&size), sizeof(size));
  const sockaddr_in any = Destination(htonl(INADDR_ANY), htons(port));
  if (bind(state->socket.get(), reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0) return E_FAIL;

  state->filled.reset(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!state->filled) return E_FAIL;
  state->running = true;
  state->refs = 3;
  m_hReceiveThread.reset(CreateThread(nullptr, 0, ReceiveLoop, state, 0, nullptr));
  if (m_hReceiveThread)
    m_hHandOverThread.reset(CreateThread(nullptr, 0, HandOverLoop, state, 0, nullptr));
  if (!m_hHandOverThread) {
    // The receive thread, if it started, ends with the socket closed by StopServer.
    state->running = false;
    state->refs -= m_hReceiveThread ? 1 : 2;
    return E_FAIL;
  }
  return S_OK;
}

DWORD WINAPI UdpServer::ReceiveLoop(void* param) {
  auto* state = static_cast<ReceiveState*>(param);
  Barrier("the remote-control receive thread", [state] { Receive(*state); }, [] {});
  Release(state);
  return 0;
}

DWORD WINAPI UdpServer::HandOverLoop(void* param) {
  auto* state = static_cast<ReceiveState*>(param);
  Barrier("the remote-control hand-over thread", [state] { HandOver(*state); }, [] {});
  Release(state);
  return 0;
}

// Reads datagrams as fast as they come into the ring's next free slot; with
// every slot waiting for its hand-over, the datagram is read into the spare
// slot and counted as dropped, so the socket never fills up unnoticed.
void UdpServer::Receive(ReceiveState& state) {
  // The stop closes the socket under this thread; the thread keeps its value.
  const SOCKET socket = state.socket.get();
  uint8_t* const ring = static_cast<uint8_t*>(state.ring.get());
  const int payloadSize = static_cast<int>(state.cbSlot - kSlotHeader);
  while (state.running.load()) {
    const uint32_t tail = state.tail.load(std::memory_order_relaxed);
    const bool full = tail - state.head.load(std::memory_order_acquire) >= kRingSlots;
    uint8_t* slot = ring + static_cast<size_t>(full ? kRingSlots : tail % kRingSlots) * state.cbSlot;
    std::memset(slot, 0, state.cbSlot);
    auto* from = reinterpret_cast<sockaddr*>(slot);
    int fromLength = sizeof(sockaddr_in);
    const int received =
        recvfrom(socket, reinterpret_cast<char*>(slot + kSlotHeader), payloadSize, 0, from, &fromLength);
    if (received == SOCKET_ERROR) {
      // Too long a datagram (dropped), or a reset reported for an earlier
      // send: take the next one at once. Anything else (the socket closed by
      // the stop, the network gone) is retried after a pause, so that a
      // persistent error does not spin a core.
      const int error = WSAGetLastError();
      if (error == WSAEMSGSIZE) state.dropped.fetch_add(1);
      if (error != WSAEMSGSIZE && error != WSAECONNRESET && state.running.load()) Sleep(10);
      continue;
    }
    if (full) {
      state.dropped.fetch_add(1);
      continue;
    }
    state.tail.store(tail + 1, std::memory_order_release);
    SetEvent(state.filled.get());
  }
}

// Hands each filled slot to the owner in order, synchronously: the slot is
// the owner's until its message returns.
void UdpServer::HandOver(ReceiveState& state) {
  uint8_t* const ring = static_cast<uint8_t*>(state.ring.get());
  while (state.running.load()) {
    WaitForSingleObject(state.filled.get(), INFINITE);
    for (uint32_t head = state.head.load(std::memory_order_relaxed);
         state.running.load() && head != state.tail.load(std::memory_order_acquire); ++head) {
      const uint32_t index = head % kRingSlots;
      SendMessageA(state.owner, WMU_REMOTE_DATAGRAM, index,
                   reinterpret_cast<LPARAM>(ring + static_cast<size_t>(index) * state.cbSlot));
      state.head.store(head + 1, std::memory_order_release);
    }
  }
}

void UdpServer::Release(ReceiveState* state) {
  if (--state->refs > 0) return;
  delete state;
}

uint64_t UdpServer::Dropped() const { return m_state ? m_state->dropped.load() : 0; }

void UdpServer::StopServer() {
  ReceiveState* state = m_state;
  if (!state) return;
  m_state = nullptr;
  state->running = false;
  // Closing the socket ends a receive in progress; the event wakes the
  // hand-over thread.
  state->socket.reset();
  if (state->filled) SetEvent(state->filled.get());
  // The hand-over thread may be sending this very thread a datagram: handle
  // such sent messages while waiting, so that the hand-over completes and the
  // thread can see the cleared flag. Both threads share one bound.
  const DWORD deadline = GetTickCount() + kStopWaitMs;
  for (UniqueHandle* thread : {&m_hHandOverThread, &m_hReceiveThread}) {
    if (!*thread) continue;
    for (;;) {
      const DWORD now = GetTickCount();
      const DWORD left = static_cast<LONG>(deadline - now) > 0 ? deadline - now : 0;
      HANDLE done = thread->get();
      const DWORD wait = MsgWaitForMultipleObjects(1, &done, FALSE, left, QS_SENDMESSAGE);
      if (wait != WAIT_OBJECT_0 + 1) break;
      MSG message;
      PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    thread->reset();
  }
  if (m_bSocketsUp) {
    WSACleanup();
    m_bSocketsUp = false;
  }
  // Each thread's reference goes when it ends; a thread still blocked past
  // the wait keeps the ring until then.
  Release(state);
}

HRESULT UdpServer::SendReply(const char* text, int length, uint32_t address, uint16_t port) {
  SendSocket s;
  if (s.get() == INVALID_SOCKET) return E_FAIL;
  const sockaddr_in to = Destination(htonl(address), port);
  const int sent = sendto(s.get(), text, length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  // One write: each costs the debugger-output exception. The text may carry
  // no terminator (and the probe reply is one zero byte).
  constexpr char kHeader[] = "---------pszUdpData------------\n";
  char trace[sizeof kHeader + 2048 + 1];
  const size_t shown = length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), 2048);
  std::memcpy(trace, kHeader, sizeof kHeader - 1);
  std::memcpy(trace + sizeof kHeader - 1, text, shown);
  std::memcpy(trace + sizeof kHeader - 1 + shown, "\n", 2);
  OutputDebugStringA(trace);
  return sent == length ? S_OK : E_FAIL;
}

HRESULT UdpServer::SendBroadcast(uint32_t mask, uint32_t address, uint16_t port, const void* data, int length) {
  SendSocket s;
  if (s.get() == INVALID_SOCKET) return E_FAIL;
  const BOOL on = TRUE;
  if (setsockopt(s.get(), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof(on)) != 0)
    return E_FAIL;
  const sockaddr_in to = Destination(htonl((address & mask) | ~mask), htons(port));
  const int sent =
      sendto(s.get(), static_cast<const char*>(data), length, 0, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
  return sent == length ? S_OK : E_FAIL;
}

}  // namespace orvi::panel
