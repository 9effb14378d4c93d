// The remote protocol's view of the panel: what each request reads from and
// changes in the endpoints, the pages and the driver's status block. All of
// it runs on the dialog's thread while the server's hand-over thread waits.
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "common/bounded_text.h"
#include "common/status_block.h"
#include "panel/framework/controls.h"
#include "panel/main_dialog.h"
#include "panel/messages.h"
#include "panel/product.h"
#include "panel/remote/page_remote.h"
#include "panel/templates.h"
#include "platform/mapped_view.h"
#include "platform/unique_handle.h"

namespace orvi::panel {

namespace {

using remote::LevelFromPercent;
using remote::PercentFromLevel;

// The driver's status block, mapped for one read or one write.
class StatusBlockAccess {
 public:
  // Opens an existing block and does not create one. A failure at any step leaves m_block null,
  // which is what callers test. The size is checked before the magic is read, so a mapping that is
  // too small is not read at all.
  StatusBlockAccess() {
    m_map.reset(OpenFileMappingA(FILE_MAP_WRITE, FALSE, Product::StatusBlockName().c_str()));
    if (!m_map) return;
    // MapViewOfFile treats FILE_MAP_ALL_ACCESS like FILE_MAP_WRITE, so the handle opened for
    // writing is enough. Length 0 maps the block to its end.
    m_view.reset(MapViewOfFile(m_map.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    MEMORY_BASIC_INFORMATION info{};
    if (!m_view || !VirtualQuery(m_view.get(), &info, sizeof info) || info.RegionSize < kStatusBlockSize) return;
    auto* block = m_view.as<DriverStatusBlock>();
    if (block->dwMagic == kStatusBlockMagic) m_block = block;
  }
  // Null unless the block exists and holds the magic.
  DriverStatusBlock* get() const { return m_block; }

 private:
  // Members are destroyed in reverse order, so the view goes before the mapping handle it came
  // from.
  UniqueHandle m_map;
  MappedView m_view;
  DriverStatusBlock* m_block = nullptr;
};

// The count is forced into 0 to capacity before it is used as a length: with a capacity of 16, a
// count of -1 gives an empty list and 20 gives 16 values.
std::vector<int32_t> List(const int32_t* values, int32_t count, size_t capacity) {
  const size_t n = std::min(static_cast<size_t>(std::max(count, 0)), capacity);
  return std::vector<int32_t>(values, values + n);
}

// Whether a capability list holds `value`.
template <size_t N>
bool Lists(const int32_t (&values)[N], int32_t count, uint32_t value) {
  const std::vector<int32_t> list = List(values, count, N);
  // Widening to 64 bits keeps the comparison exact: 4294967295 from a request does not match a
  // listed -1, as it would after conversion to 32 bits.
  return std::find(list.begin(), list.end(), static_cast<int64_t>(value)) != list.end();
}

// Whether a page's capabilities (PlayCaps, RecordCaps) offer this format.
template <class Caps>
bool OffersFormat(const Caps& caps, uint32_t rate, uint32_t bits) {
  // Rate and bit depth are looked up separately; the pair as such is not checked.
  return Lists(caps.anRates, caps.nRateCount, rate) && Lists(caps.anBits, caps.nBitsCount, bits);
}

}  // namespace

// A string_view need not end in a zero, which OutputDebugStringA requires, hence the copy.
void CPPageRemoteCtrl::Trace(std::string_view text) { OutputDebugStringA(std::string(text).c_str()); }

void CPPageRemoteCtrl::SendReply(std::string_view bytes, remote::Sender to) {
  UdpServer::SendReply(bytes.data(), static_cast<int>(bytes.size()), to.address, to.port);
}

void CPPageRemoteCtrl::ShowSender(remote::Sender from, remote::SenderShown where) {
  ui::SetIpAddress(GetSafeHwnd(), IDC_RMT_REMOTE_ADDRESS, from.address);
  if (where == remote::SenderShown::PageOnly) return;
  // The second argument is true only for PageAndMain while this page's server runs; the other case
  // that gets this far shows the address with FALSE.
  const BOOL keep = where == remote::SenderShown::PageAndMain && m_bServerActive;
  m_pDlg->SetRemoteAddressText(from.address, keep);
}

// --- playback ---

bool CPPageRemoteCtrl::ReadPlayback(remote::PlaybackRequest* request) {
  // A muted endpoint reads as volume 0, without asking for its level. If the mute state cannot be
  // read, the endpoint counts as not muted. Otherwise the left channel alone stands for the level,
  // which fits ApplyPlayback setting both channels alike.
  uint32_t rate = 0, bits = 0, channels = 0, mask = 0;
  if (FAILED(m_pDlg->GetPlaybackFormat(&rate, &bits, &channels, &mask))) return false;
  request->rate = rate;
  request->bits = bits;
  BOOL mute = FALSE;
  if (SUCCEEDED(m_pDlg->GetPlaybackMute(&mute)) && mute) {
    request->volume = 0;
    return true;
  }
  CEndpointManager* endpoints = m_pDlg->m_pEndpoints;
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  if (!endpoints || FAILED(endpoints->GetRenderVolume(&left, &right, &minimum, &maximum, &step))) return false;
  request->volume = PercentFromLevel(left, minimum, maximum);
  return true;
}

bool CPPageRemoteCtrl::ApplyPlayback(const remote::PlaybackRequest& request) {
  CapabilityReport offered{};
  m_pDlg->CollectCapabilities(&offered);
  // The request is checked against what the panel offers before anything is changed. Once the
  // format has been set the result is true, whatever becomes of volume and mute.
  if (!offered.bPlayValid || !OffersFormat(offered.play, request.rate, request.bits)) return false;
  CEndpointManager* endpoints = m_pDlg->m_pEndpoints;
  CPPagePlay* page = m_pDlg->m_pPagePlay;
  const auto bits = static_cast<uint16_t>(request.bits);
  if (!endpoints || FAILED(endpoints->SetRenderFormat(bits, request.rate))) return false;
  // The dialog's copy of the format is updated before the page is told to show the current one.
  m_pDlg->m_nPlayRate = static_cast<int>(request.rate);
  m_pDlg->m_wPlayBits = bits;
  if (page) page->SelectCurrentFormat();
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  if (SUCCEEDED(endpoints->GetRenderVolume(&left, &right, &minimum, &maximum, &step))) {
    const float level = LevelFromPercent(request.volume, minimum, maximum);
    if (SUCCEEDED(endpoints->SetRenderVolume(level, level)) && page) page->RefreshVolume();
  }
  IAudioMute* mute = endpoints->RenderCount() > 0 ? endpoints->Render(0).pMute : nullptr;
  // Volume 0 mutes and anything above it unmutes, the counterpart of ReadPlayback, which reports a
  // muted endpoint as 0.
  if (mute && SUCCEEDED(mute->SetMute(request.volume <= 0, nullptr)) && page) page->RefreshMute();
  return true;
}

// --- recording ---

namespace {

// The highest input index, counting down, whose connector is (or is not) a
// line connector; -1 when there is none.
int FindInput(const CPPageRecord& page, bool line) {
  // For inputs that are line, digital, line, asking for a line input gives 2 and asking for
  // another kind gives 1.
  for (int i = page.InputCount() - 1; i >= 0; --i) {
    if (page.IsLineInput(i) == line) return i;
  }
  return -1;
}

// ApplyRecord compares these names exactly, and CPPageRecord::GetCapabilities reports the same
// spellings to clients, so a change here has to be made there too.
constexpr char kLineIn[] = "Line In";
constexpr char kSpdifIn[] = "SPDIF Rx";

}  // namespace

bool CPPageRemoteCtrl::ReadRecord(remote::RecordRequest* request) {
  CEndpointManager* endpoints = m_pDlg->m_pEndpoints;
  uint32_t selected = 0;
  if (!endpoints || FAILED(endpoints->GetSelectedInput(&selected))) return false;
  const int line = m_pDlg->m_pPageRecord ? FindInput(*m_pDlg->m_pPageRecord, true) : -1;
  // Without a record page, or without a line input on it, there is nothing to compare the
  // selection with and the read fails.
  if (line < 0) return false;
  const bool isLine = selected == static_cast<uint32_t>(line);
  CopyBounded(request->resource, isLine ? kLineIn : kSpdifIn);
  const uint32_t input = isLine ? 0 : 1;
  uint32_t rate = 0, bits = 0, channels = 0, mask = 0;
  if (FAILED(m_pDlg->GetRecordFormat(input, &rate, &bits, &channels, &mask))) return false;
  request->rate = rate;
  request->bits = bits;
  BOOL mute = FALSE;
  // Unlike in ReadPlayback, an unreadable mute state fails the whole read.
  if (FAILED(m_pDlg->GetRecordMute(input, &mute))) return false;
  if (mute) {
    request->volume = 0;
    return true;
  }
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  if (FAILED(m_pDlg->GetRecordVolume(input, &left, &right, &minimum, &maximum, &step))) return false;
  request->volume = PercentFromLevel(left, minimum, maximum);
  return true;
}

bool CPPageRemoteCtrl::ApplyRecord(const remote::RecordRequest& request) {
  CPPageRecord* page = m_pDlg->m_pPageRecord;
  if (!page) return false;
  // Stays -1 for a resource name that is neither of the two, or when no input of that kind exists;
  // the check below then refuses the request before anything is changed.
  int input = -1;
  if (std::strcmp(request.resource, kLineIn) == 0) {
    input = FindInput(*page, true);
  } else if (std::strcmp(request.resource, kSpdifIn) == 0) {
    input = FindInput(*page, false);
  }
  CapabilityReport offered{};
  m_pDlg->CollectCapabilities(&offered);
  if (input < 0 || !offered.bRecordValid || !OffersFormat(offered.record, request.rate, request.bits)) return false;
  const auto index = static_cast<uint32_t>(input);
  if (FAILED(m_pDlg->SetDefaultRecordInput(index))) return false;
  // Moves the page's m_nInput to the new input. It has to come before RefreshVolume and
  // RefreshMute below, since both read the endpoint m_nInput points to.
  page->RefreshInput();
  if (FAILED(m_pDlg->SetRecordFormat(index, request.rate, static_cast<uint16_t>(request.bits)))) return false;
  // Besides showing the new format, this copies it to the remaining inputs through ApplyFormat.
  page->RefreshFormat(index);
  float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
  // From here on the request counts as applied: input and format are set, and a level that cannot
  // be read or set does not turn the result into a failure.
  if (FAILED(m_pDlg->GetRecordVolume(index, &left, &right, &minimum, &maximum, &step))) return true;
  const float level = LevelFromPercent(request.volume, minimum, maximum);
  m_pDlg->SetRecordVolume(index, level, level);
  page->RefreshVolume();
  if (SUCCEEDED(m_pDlg->SetRecordMute(index, request.volume <= 0))) page->RefreshMute();
  return true;
}

// --- ASIO settings ---

bool CPPageRemoteCtrl::ReadAsio(remote::AsioRequest* request) {
  StatusBlockAccess block;
  if (!block.get()) return false;
  // The setting is divided by 10 in whole numbers, so 100 reads as 10 and 105 also reads as 10.
  // ReadStatus does the same, and the two should stay alike.
  request->bufferMs = block.get()->dwBufferSizeSetting / 10;
  request->bits = block.get()->dwBitsSetting;
  return true;
}

bool CPPageRemoteCtrl::ApplyAsio(const remote::AsioRequest& request) {
  CPPageASIO* page = m_pDlg->m_pPageAsio;
  return page && page->ApplySettings(request.bufferMs, request.bits);
}

// --- status, capabilities, streams, keys ---

bool CPPageRemoteCtrl::ReadStatus(remote::StatusSnapshot* snapshot) {
  // The sections are filled independently, and those whose device flag is off are left as the
  // caller passed them. A section's valid flag and the return value are separate: a failed format
  // query clears valid but does not touch the result. Volume here is the plain level, without the
  // mute check that ReadPlayback makes.
  CNimboACPLDlg& d = *m_pDlg;
  bool result = true;
  if (d.m_bRenderFound) {
    auto& p = snapshot->playback;
    p.valid = true;
    uint32_t rate = 0, bits = 0, channels = 0, mask = 0;
    if (FAILED(d.GetPlaybackFormat(&rate, &bits, &channels, &mask))) p.valid = false;
    p.rate = static_cast<int32_t>(rate);
    p.bits = static_cast<int32_t>(bits);
    float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
    result = d.m_pEndpoints && SUCCEEDED(d.m_pEndpoints->GetRenderVolume(&left, &right, &minimum, &maximum, &step));
    if (result) {
      p.volume = PercentFromLevel(left, minimum, maximum);
    } else {
      p.valid = false;
    }
  }
  if (d.m_bCaptureFound) {
    auto& r = snapshot->record;
    r.valid = true;
    uint32_t selected = 0;
    if (!d.m_pEndpoints || FAILED(d.m_pEndpoints->GetSelectedInput(&selected))) r.valid = false;
    const int line = d.m_pPageRecord ? FindInput(*d.m_pPageRecord, true) : -1;
    if (line < 0) {
      r.valid = false;
      result = false;
    } else {
      CopyBounded(r.resource, selected == static_cast<uint32_t>(line) ? kLineIn : kSpdifIn);
      uint32_t rate = 0, bits = 0, channels = 0, mask = 0;
      if (FAILED(d.GetRecordFormat(selected, &rate, &bits, &channels, &mask))) r.valid = false;
      r.rate = static_cast<int32_t>(rate);
      r.bits = static_cast<int32_t>(bits);
      float left = 0, right = 0, minimum = 0, maximum = 0, step = 0;
      result = SUCCEEDED(d.GetRecordVolume(selected, &left, &right, &minimum, &maximum, &step));
      if (result) {
        r.volume = PercentFromLevel(left, minimum, maximum);
      } else {
        r.valid = false;
      }
    }
  }
  if (d.m_bAsioAvailable) {
    StatusBlockAccess block;
    // A status block that cannot be opened leaves the ASIO section as it was and does not affect
    // the return value.
    if (block.get()) {
      snapshot->asio.valid = true;
      snapshot->asio.bufferMs = static_cast<int32_t>(block.get()->dwBufferSizeSetting / 10);
      snapshot->asio.bits = static_cast<int32_t>(block.get()->dwBitsSetting);
    }
  }
  return result;
}

void CPPageRemoteCtrl::ReadCapabilities(remote::CapabilityLists* lists) {
  // The report starts zeroed, and sections it does not mark valid leave their lists untouched.
  // Counts are not relied on: List and the clamp below limit them to the size of the arrays.
  CapabilityReport report{};
  m_pDlg->CollectCapabilities(&report);
  if (report.bPlayValid) {
    lists->playValid = true;
    lists->playRates = List(report.play.anRates, report.play.nRateCount, std::size(report.play.anRates));
    lists->playBits = List(report.play.anBits, report.play.nBitsCount, std::size(report.play.anBits));
  }
  if (report.bRecordValid) {
    const RecordCaps& r = report.record;
    lists->recordValid = true;
    lists->recordRates = List(r.anRates, r.nRateCount, std::size(r.anRates));
    lists->recordBits = List(r.anBits, r.nBitsCount, std::size(r.anBits));
    const int names = std::clamp(r.nInputNameCount, 0, static_cast<int32_t>(std::size(r.aszInputNames)));
    // strnlen stops at the 16 bytes of a name, so the copy stays inside the array even if no zero
    // is found.
    for (int i = 0; i < names; ++i) lists->recordResources.emplace_back(r.aszInputNames[i], strnlen(r.aszInputNames[i], kInputNameSize));
  }
  if (report.bAsioValid) {
    lists->asioValid = true;
    lists->asioBufferMs = List(report.asio.anBufferMs, report.asio.nBufferCount, std::size(report.asio.anBufferMs));
    lists->asioBits = List(report.asio.anBits, report.asio.nBitsCount, std::size(report.asio.anBits));
  }
}

remote::PlaybackStream CPPageRemoteCtrl::ReadPlaybackStream() {
  const CNimboACPLDlg& d = *m_pDlg;
  // Rate and bits are reported together or not at all: a rate of 48000 with 0 bits gives 0 for
  // both.
  const bool known = d.m_nStreamRate != 0 && d.m_nStreamBits != 0;
  return remote::PlaybackStream{d.m_pPagePlay && d.m_pPagePlay->Streaming(), known ? d.m_nStreamRate : 0,
                                known ? d.m_nStreamBits : 0};
}

remote::AsioStream CPPageRemoteCtrl::ReadAsioStream() {
  const CNimboACPLDlg& d = *m_pDlg;
  remote::AsioStream stream{};
  stream.running = d.m_bAsioRunning != FALSE;
  // The running flag above is reported in any case; the format details stay zero until both bits
  // and rate are known.
  if (d.m_nAsioBits != 0 && d.m_nAsioRate != 0) {
    stream.rate = d.m_nAsioRate;
    stream.bits = d.m_nAsioBits;
    // Truncated toward zero; the block may hold anything.
    const float ms = d.m_fAsioBufferMs;
    // The upper bound keeps the cast within int32_t, and a NaN fails both comparisons and gives 0.
    // For example, 10.7 becomes 10 and -3 becomes 0.
    stream.bufferMs = ms > 0.0f && ms < 1.0e9f ? static_cast<int32_t>(ms) : 0;
    CopyBounded(stream.format, d.m_szAsioFormat);
  }
  return stream;
}

bool CPPageRemoteCtrl::PressVolumeKey(bool up, remote::Sender replyTo) {
  // Tickets are unique in the process, so that a key of a page replaced
  // meanwhile never answers another page's request.
  static LPARAM lastTicket = 0;
  // Tickets run from 1 to 0x7FFFFFFF and then start at 1 again, since the remainder of the largest
  // is 0; 0 itself is not issued.
  const LPARAM ticket = lastTicket = lastTicket % 0x7FFFFFFF + 1;
  if (!m_pDlg->QueueVolumeKey(up, ticket)) return false;
  // Recorded only once the key press has been queued, so a refused press leaves no sender waiting
  // for a release.
  m_keyReplies.emplace_back(ticket, replyTo);
  return true;
}

void CPPageRemoteCtrl::OnVolumeKeyReleased(LPARAM ticket) {
  const auto it = std::find_if(m_keyReplies.begin(), m_keyReplies.end(),
                               [ticket](const auto& waiting) { return waiting.first == ticket; });
  // A ticket this page does not hold is ignored, for instance one issued by a page whose waiting
  // replies were not taken over.
  if (it == m_keyReplies.end()) return;
  // Copied before the erase, which invalidates the iterator. The entry is gone before the answer
  // is sent, so a ticket is answered once.
  const remote::Sender to = it->second;
  m_keyReplies.erase(it);
  remote::AnswerVolumeKey(*this, to);
}

}  // namespace orvi::panel
