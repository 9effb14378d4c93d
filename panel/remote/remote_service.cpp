/*
 * Stands between the UDP server and the panel model. OnDatagram passes the payload to
 * remote::HandleDatagram, which calls back into this object to read or apply settings, show the
 * sender and send replies. Volumes are percentages on the protocol side and endpoint levels on the
 * model side, and the conversion happens here. A volume-key request is answered after its datagram
 * is done: PressVolumeKey keeps the sender under a ticket in m_keyReplies, and OnVolumeKey looks
 * the ticket up and sends the reply.
 */
#include "panel/remote/remote_service.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "common/bounded_text.h"
#include "common/buffer_lengths.h"
#include "status_block/layout.h"
#include "panel/model/udp_server.h"

namespace orvi::panel {

namespace {

using remote::LevelFromPercent;
using remote::PercentFromLevel;

// These two names are both what replies report and what ApplyRecord compares against, so changing
// one changes the protocol in both directions.
constexpr char kLineIn[] = "Line In";
constexpr char kSpdifIn[] = "SPDIF Rx";

}  // namespace

RemoteService::RemoteService(PanelModel& model) : m_model(model) { m_model.AddObserver(this); }

// Calls into the model once more, so the model has to outlive this object.
RemoteService::~RemoteService() { m_model.RemoveObserver(this); }

void RemoteService::OnDatagram(const uint8_t* payload, size_t size, uint32_t address, uint16_t port) {
  remote::HandleDatagram(*this, payload, size, remote::Sender{address, port});
}

// The copy adds the terminator that OutputDebugStringA reads up to; a string_view need not have
// one.
void RemoteService::Trace(std::string_view text) { OutputDebugStringA(std::string(text).c_str()); }

void RemoteService::SendReply(std::string_view bytes, remote::Sender to) {
  // The length goes along explicitly because the probe reply is a single zero byte, which would
  // measure as empty text. It fits an int, as reply texts stay below kMaxReply.
  UdpServer::SendReply(bytes.data(), static_cast<int>(bytes.size()), to.address, to.port);
}

void RemoteService::ShowSender(remote::Sender from, remote::SenderShown where) {
  // Indexed by the value of SenderShown, so the entries must keep that enum's order:
  // PageMainCleared is 2 and picks the third.
  constexpr SenderView kViews[] = {SenderView::kPageOnly, SenderView::kPageAndMain, SenderView::kPageMainCleared};
  m_model.ShowSender(from.address, kViews[static_cast<int>(where)]);
}

// --- playback ---

bool RemoteService::ReadPlayback(remote::PlaybackRequest* request) {
  uint32_t rate = 0, bits = 0;
  if (FAILED(m_model.PlaybackFormat(&rate, &bits))) return false;
  request->rate = rate;
  request->bits = bits;
  BOOL mute = FALSE;
  // Mute reads as 0 percent and ApplyPlayback mutes at 0, so a set request without "volume" keeps
  // a muted endpoint muted. A mute state that cannot be read counts as not muted.
  if (SUCCEEDED(m_model.PlaybackMute(&mute)) && mute) {
    request->volume = 0;
    return true;
  }
  float left = 0, right = 0, minimum = 0, maximum = 0;
  if (FAILED(m_model.PlaybackVolume(&left, &right, &minimum, &maximum))) return false;
  // The left channel stands for both. With a range of -60 to 0, a level of -20 gives 66.67 and
  // reads as 66.
  request->volume = PercentFromLevel(left, minimum, maximum);
  return true;
}

bool RemoteService::ApplyPlayback(const remote::PlaybackRequest& request) {
  // The format goes first, so that a refused one returns before volume and mute are touched.
  if (!m_model.State().renderFound || FAILED(m_model.SetPlaybackFormat(request.rate, request.bits))) return false;
  float left = 0, right = 0, minimum = 0, maximum = 0;
  if (SUCCEEDED(m_model.PlaybackVolume(&left, &right, &minimum, &maximum))) {
    const float level = LevelFromPercent(request.volume, minimum, maximum);
    m_model.SetPlaybackVolume(level, level);
  }
  // Mute follows the percentage alone: 0 or less mutes, 1 or more unmutes. It is set even when the
  // volume range could not be read.
  m_model.SetPlaybackMute(request.volume <= 0);
  return true;
}

// --- recording ---

bool RemoteService::ReadRecord(remote::RecordRequest* request) {
  uint32_t selected = 0;
  if (FAILED(m_model.SelectedRecordInput(&selected))) return false;
  // The line input's index is the reference for naming the selection: any other index is reported
  // as "SPDIF Rx". Without a line input the read fails.
  const int line = m_model.FindRecordInput(true);
  if (line < 0) return false;
  const bool isLine = selected == static_cast<uint32_t>(line);
  CopyBounded(request->resource, isLine ? kLineIn : kSpdifIn);
  const uint32_t input = isLine ? 0 : 1;
  uint32_t rate = 0, bits = 0;
  if (FAILED(m_model.RecordFormat(input, &rate, &bits))) return false;
  request->rate = rate;
  request->bits = bits;
  BOOL mute = FALSE;
  if (FAILED(m_model.RecordMute(input, &mute))) return false;
  if (mute) {
    request->volume = 0;
    return true;
  }
  float left = 0, right = 0, minimum = 0, maximum = 0;
  if (FAILED(m_model.RecordVolume(input, &left, &right, &minimum, &maximum))) return false;
  request->volume = PercentFromLevel(left, minimum, maximum);
  return true;
}

bool RemoteService::ApplyRecord(const remote::RecordRequest& request) {
  if (!m_model.State().captureFound) return false;
  // Stays -1 for a name that matches neither constant exactly, case included, and the check below
  // then refuses the request.
  int input = -1;
  if (std::strcmp(request.resource, kLineIn) == 0) {
    input = m_model.FindRecordInput(true);
  } else if (std::strcmp(request.resource, kSpdifIn) == 0) {
    input = m_model.FindRecordInput(false);
  }
  const PanelOffers offers = m_model.Offers();
  // Compared as 64-bit numbers: an oversized decimal string arrives as 4294967295, which narrowed
  // to int32_t would become -1 instead of staying outside the list's range.
  const auto offered = [](const std::vector<int32_t>& list, uint32_t value) {
    return std::find(list.begin(), list.end(), static_cast<int64_t>(value)) != list.end();
  };
  // Nothing changes for a format the device does not take.
  if (input < 0 || !offered(offers.recordRates, request.rate) || !offered(offers.recordBits, request.bits))
    return false;
  const auto index = static_cast<uint32_t>(input);
  if (FAILED(m_model.SetRecordInput(index))) return false;
  if (FAILED(m_model.SetRecordFormat(request.rate, request.bits))) return false;
  float left = 0, right = 0, minimum = 0, maximum = 0;
  // Input and format have already changed here, so an unreadable volume range ends the call as a
  // success, with level and mute left alone.
  if (FAILED(m_model.RecordVolume(index, &left, &right, &minimum, &maximum))) return true;
  const float level = LevelFromPercent(request.volume, minimum, maximum);
  m_model.SetRecordVolume(index, level, level);
  m_model.SetRecordMute(index, request.volume <= 0);
  return true;
}

// --- ASIO settings ---

bool RemoteService::ReadAsio(remote::AsioRequest* request) {
  const std::optional<DriverStatusBlock> block = m_model.AsioBlock();
  if (!block) return false;
  request->bufferMs = BufferLength{block->dwBufferSizeSetting}.Ms();
  request->bits = block->dwBitsSetting;
  return true;
}

bool RemoteService::ApplyAsio(const remote::AsioRequest& request) {
  return m_model.State().asioAvailable && m_model.SetAsioSettings(request.bufferMs, request.bits);
}

// --- status, capabilities, streams, keys ---

bool RemoteService::ReadStatus(remote::StatusSnapshot* snapshot) {
  const PanelState& s = m_model.State();
  // Holds the outcome of the latest volume read, and false suppresses the whole reply, while a
  // part's `valid` only leaves that part out. If the playback volume fails and the recording
  // volume then succeeds, the reply goes out without "playback".
  bool result = true;
  if (s.renderFound) {
    auto& p = snapshot->playback;
    p.valid = true;
    uint32_t rate = 0, bits = 0;
    if (FAILED(m_model.PlaybackFormat(&rate, &bits))) p.valid = false;
    p.rate = static_cast<int32_t>(rate);
    p.bits = static_cast<int32_t>(bits);
    float left = 0, right = 0, minimum = 0, maximum = 0;
    // Read even after the format failed, because it decides `result`. Mute is not consulted, so a
    // muted endpoint still reports its level here, where ReadPlayback gives 0.
    result = SUCCEEDED(m_model.PlaybackVolume(&left, &right, &minimum, &maximum));
    if (result) {
      p.volume = PercentFromLevel(left, minimum, maximum);
    } else {
      p.valid = false;
    }
  }
  if (s.captureFound) {
    auto& r = snapshot->record;
    r.valid = true;
    uint32_t selected = 0;
    if (FAILED(m_model.SelectedRecordInput(&selected))) r.valid = false;
    const int line = m_model.FindRecordInput(true);
    if (line < 0) {
      r.valid = false;
      result = false;
    } else {
      CopyBounded(r.resource, selected == static_cast<uint32_t>(line) ? kLineIn : kSpdifIn);
      uint32_t rate = 0, bits = 0;
      if (FAILED(m_model.RecordFormat(selected, &rate, &bits))) r.valid = false;
      r.rate = static_cast<int32_t>(rate);
      r.bits = static_cast<int32_t>(bits);
      float left = 0, right = 0, minimum = 0, maximum = 0;
      result = SUCCEEDED(m_model.RecordVolume(selected, &left, &right, &minimum, &maximum));
      if (result) {
        r.volume = PercentFromLevel(left, minimum, maximum);
      } else {
        r.valid = false;
      }
    }
  }
  if (s.asioAvailable) {
    // A missing block leaves `valid` as the caller zeroed it and does not affect `result`.
    if (const std::optional<DriverStatusBlock> block = m_model.AsioBlock()) {
      snapshot->asio.valid = true;
      snapshot->asio.bufferMs = static_cast<int32_t>(BufferLength{block->dwBufferSizeSetting}.Ms());
      snapshot->asio.bits = static_cast<int32_t>(block->dwBitsSetting);
    }
  }
  return result;
}

void RemoteService::ReadCapabilities(remote::CapabilityLists* lists) {
  const PanelOffers offers = m_model.Offers();
  lists->playValid = offers.play;
  lists->playRates = offers.playRates;
  lists->playBits = offers.playBits;
  lists->recordValid = offers.record;
  lists->recordRates = offers.recordRates;
  lists->recordBits = offers.recordBits;
  // Room for two names: the last two inputs, last first.
  for (size_t i = 0; i < offers.recordLineInputs.size() && i < 2; ++i)
    lists->recordResources.emplace_back(offers.recordLineInputs[i] ? kLineIn : kSpdifIn);
  lists->asioValid = offers.asio;
  // The list the reply reports ends at 500 ms.
  for (int32_t ms : offers.asioBufferMs) {
    // 500 itself is kept.
    if (ms <= 500) lists->asioBufferMs.push_back(ms);
  }
  lists->asioBits = offers.asioBits;
}

remote::PlaybackStream RemoteService::ReadPlaybackStream() {
  const PanelState& s = m_model.State();
  // Rate and bits are reported together or both as 0; the active flag does not depend on them.
  const bool known = s.deviceRate != 0 && s.deviceBits != 0;
  return remote::PlaybackStream{s.renderFound && s.deviceStreaming, known ? static_cast<int32_t>(s.deviceRate) : 0,
                                known ? static_cast<int32_t>(s.deviceBits) : 0};
}

remote::AsioStream RemoteService::ReadAsioStream() {
  const PanelState& s = m_model.State();
  remote::AsioStream stream{};
  stream.running = s.asioRunning;
  if (s.asioBits != 0 && s.asioRate != 0) {
    stream.rate = s.asioRate;
    stream.bits = s.asioBits;
    // Truncated toward zero; the block may hold anything.
    const float ms = s.asioBufferMs;
    // NaN fails the first comparison and gives 0. The upper bound keeps the cast within int32_t,
    // where an out-of-range conversion would be undefined. 10.7 becomes 10.
    stream.bufferMs = ms > 0.0f && ms < 1.0e9f ? static_cast<int32_t>(ms) : 0;
    CopyBounded(stream.format, s.asioFormat);
  }
  return stream;
}

bool RemoteService::PressVolumeKey(bool up, remote::Sender replyTo) {
  // The remainder is taken before adding 1, so 0x7FFFFFFF is followed by 1 and the ticket neither
  // overflows a 32-bit LPARAM nor becomes 0 by wrapping.
  const LPARAM ticket = m_lastTicket = m_lastTicket % 0x7FFFFFFF + 1;
  if (!m_model.PressVolumeKey(up, ticket)) return false;
  // Listed only once the press is accepted, since a refused one is answered "fail" by the caller.
  // The release must therefore be reported after PressVolumeKey returns, or its ticket would not
  // be found.
  m_keyReplies.emplace_back(ticket, replyTo);
  return true;
}

void RemoteService::OnVolumeKey(bool up, LPARAM ticket) {
  (void)up;
  const auto it = std::find_if(m_keyReplies.begin(), m_keyReplies.end(),
                               [ticket](const auto& waiting) { return waiting.first == ticket; });
  // A ticket with no entry here gets no reply.
  if (it == m_keyReplies.end()) return;
  // Copied out because erasing invalidates the iterator. The entry is gone before the reply is
  // sent, so a repeated report of the same ticket sends nothing.
  const remote::Sender to = it->second;
  m_keyReplies.erase(it);
  remote::AnswerVolumeKey(*this, to);
}

}  // namespace orvi::panel
