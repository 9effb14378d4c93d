#pragma once
// The remote-control protocol: one JSON request per UDP datagram, answered by
// one or two JSON replies to the sender. This part knows no Windows: it reads
// the datagram, finds the request, parses its members, builds every reply
// text and decides what to send; what a request reads or changes in the
// panel, and the sending itself, go through RemotePanel, which the
// remote-control page implements (and the tests and the fuzz target fake).
//
// Everything runs on the panel's user-interface thread, one datagram at a
// time; no state is kept between datagrams but the last reply text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvi::remote {

// Payload bytes a datagram may carry (the receive slot's payload area).
inline constexpr size_t kMaxPayload = 992;
// Every reply text is shorter than this.
inline constexpr size_t kMaxReply = 2048;
// The hello request's name and the discovery notification's text.
inline constexpr std::string_view kHelloRequest = "orvi";

// Where a datagram came from: IPv4 address in host byte order, port as
// received (network byte order). Replies go back there.
struct Sender {
  uint32_t address;
  uint16_t port;
};

// The records a set request is read into, parsed over and applied from.
struct PlaybackRequest {
  uint32_t rate;    // Hz
  uint32_t bits;    // 16, 24 or 32; applied as 16-bit
  int32_t volume;   // percent of the endpoint's range; <= 0 mutes
};

struct RecordRequest {
  uint32_t rate;
  uint32_t bits;
  int32_t volume;
  char resource[16];  // "Line In" or "SPDIF Rx"; at most 15 characters kept
};

struct AsioRequest {
  uint32_t bufferMs;
  uint32_t bits;
};

// The "get_status" data. The panel fills the three parts it can read; the
// protocol adds the GPIO pairs.
struct StatusSnapshot {
  struct {
    int32_t rate, bits, volume;
    bool valid;
  } playback;
  struct {
    int32_t rate, bits, volume;
    char resource[16];
    bool valid;
  } record;
  struct {
    int32_t bufferMs, bits;
    bool valid;
  } asio;
};

// The "get_data" data: each list in the order the reply lists it.
struct CapabilityLists {
  bool playValid = false;
  std::vector<int32_t> playRates, playBits;
  bool recordValid = false;
  std::vector<int32_t> recordRates, recordBits;
  std::vector<std::string> recordResources;
  bool asioValid = false;
  std::vector<int32_t> asioBufferMs, asioBits;
};

// The two "get_playing_status" reports. A stream that is not active is sent
// as an empty string; an active one whose rate or bits is 0 is sent with all
// its numbers 0 (and an empty format).
struct PlaybackStream {
  bool active;
  int32_t rate, bits;
};

struct AsioStream {
  bool running;
  int32_t rate, bits, bufferMs;
  char format[16];  // "PCM", "DSD64", "DSD128" or "DSD256"
};

// Which Remote IP Address fields show a sender.
enum class SenderShown {
  PageOnly,        // a probe
  PageAndMain,     // a recognised request: the main window's field while the server runs
  PageMainCleared  // an unrecognised request: the main window's field is emptied
};

// What the protocol needs of the panel. Read* fill a record with the current
// settings and return false when they cannot be read; Apply* change the panel
// and the device, and return false, changing nothing, for a value the panel
// does not offer (a format the endpoint does not support, a buffer length or
// bit depth the ASIO page does not list, an input the device does not have).
class RemotePanel {
 public:
  virtual ~RemotePanel() = default;

  virtual void Trace(std::string_view text) = 0;
  virtual void SendReply(std::string_view bytes, Sender to) = 0;
  virtual void ShowSender(Sender from, SenderShown where) = 0;

  virtual bool ReadPlayback(PlaybackRequest* request) = 0;
  virtual bool ApplyPlayback(const PlaybackRequest& request) = 0;
  virtual bool ReadRecord(RecordRequest* request) = 0;
  virtual bool ApplyRecord(const RecordRequest& request) = 0;
  virtual bool ReadAsio(AsioRequest* request) = 0;
  virtual bool ApplyAsio(const AsioRequest& request) = 0;

  // Fills the parts it could read; false when the last read attempted failed
  // (the reply is then not sent).
  virtual bool ReadStatus(StatusSnapshot* snapshot) = 0;
  virtual void ReadCapabilities(CapabilityLists* lists) = 0;
  virtual PlaybackStream ReadPlaybackStream() = 0;
  virtual AsioStream ReadAsioStream() = 0;
  // Queues a press of the device's volume key (held 800 ms, then released)
  // and answers `replyTo` with AnswerVolumeKey once the key is up again;
  // false when the panel cannot take the press now (too many wait): the
  // request is then answered "fail" at once.
  virtual bool PressVolumeKey(bool up, Sender replyTo) = 0;
};

// Handles one received datagram completely: a probe, a request with its
// replies, or an acknowledgement. `payload` is the slot's payload area (at
// most kMaxPayload bytes are looked at); the request text ends at its first
// zero byte.
void HandleDatagram(RemotePanel& panel, const uint8_t* payload, size_t size, Sender from);

// The reply to "vol_up" or "vol_down", sent once the key is up again.
void AnswerVolumeKey(RemotePanel& panel, Sender to);

// Percent of an endpoint's decibel range, as the protocol carries volumes.
// Read: truncated toward zero, kept within 0 to 100; a range of no width (or
// not a number) reads 0.
int32_t PercentFromLevel(float level, float minimum, float maximum);
// Write: <= 0 gives the minimum, >= 100 the maximum.
float LevelFromPercent(int32_t percent, float minimum, float maximum);

}  // namespace orvi::remote
