/*
 * Runs device jobs one at a time on a thread of its own and probes which formats the device's pins
 * take. Ask puts a request in m_waiting, Run takes it out and hands it to Do, and the reply goes
 * to m_replies, from where the owner fetches it after a posted message. m_lock guards both queues
 * and the two flags, but not the device handle, which belongs to whichever thread is inside Do.
 * OpenNow calls Do directly, so it has to come before the first request.
 */
#include "panel/model/device_worker.h"

#include <ksmedia.h>
#include <mmreg.h>

#include <iterator>
#include <memory>

#include "ks/ks_enum_filters.h"
#include "panel/model/capability_masks.h"
#include "panel/model/device_status.h"
#include "panel/model/device_table.h"
#include "panel/model/messages.h"

namespace orvi::panel {
namespace {

// Which depths and rates some pin of `filter` takes, each tested alone.
template <typename Filter>
void ProbeMasks(Filter& filter, uint32_t* bitsMask, uint32_t* rateMask) {
  // Bit i stands for kMaskBits[i]: if just the first and third depths find a pin, the mask is 1 +
  // 4 = 5. The rate is held at 48000 here, and the depth at 16 in the rate loop.
  for (size_t i = 0; i < std::size(kMaskBits); ++i) {
    const WAVEFORMATEX f = StereoPcmFormat(48000, kMaskBits[i]);
    if (filter.FindViablePin(&f, FORMAT_CHECK_BITS)) *bitsMask |= 1u << i;
  }
  for (size_t j = 0; j < std::size(kMaskRates); ++j) {
    const WAVEFORMATEX f = StereoPcmFormat(kMaskRates[j], 16);
    if (filter.FindViablePin(&f, FORMAT_CHECK_RATE)) *rateMask |= 1u << j;
  }
}

}  // namespace

CapabilityMasks ProbeCapabilities(uint16_t vid, uint16_t pid) {
  CapabilityMasks masks;
  HRESULT hr = S_OK;
  std::unique_ptr<CKsEnumFilters> filters(new CKsEnumFilters(&hr));
  // The masks are still all zero on this and the next early return, the same answer as for a
  // device that is not found.
  if (!filters || FAILED(hr)) return masks;
  const GUID categories[] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};
  if (FAILED(filters->EnumFilters(categories, 2))) return masks;
  for (CKsFilter* filter : filters->m_listFilters) {
    if (FAILED(MatchDevicePath(filter->m_szSymbolicLink, vid, pid))) continue;
    HRESULT hrRender = S_OK;
    std::unique_ptr<CKsAudRenFilter> render(
        new CKsAudRenFilter(filter->m_szSymbolicLink, filter->m_szFriendlyName, &hrRender));
    if (render && SUCCEEDED(hrRender) && SUCCEEDED(render->Instantiate()) && SUCCEEDED(render->EnumeratePins()))
      ProbeMasks(*render, &masks.playBits, &masks.playRate);
    // The render object is destroyed before a capture object is made on the same symbolic link.
    render.reset();
    HRESULT hrCapture = S_OK;
    std::unique_ptr<CKsAudCapFilter> capture(
        new CKsAudCapFilter(filter->m_szSymbolicLink, filter->m_szFriendlyName, &hrCapture));
    if (capture && SUCCEEDED(hrCapture) && SUCCEEDED(capture->Instantiate()) &&
        SUCCEEDED(capture->EnumeratePins()) && !capture->m_listCaptureSinkPins.IsEmpty())
      ProbeMasks(*capture, &masks.recBits, &masks.recRate);
    break;  // only the first filter of the device is probed
  }
  return masks;
}

// m_thread is the class's last member, so the lock, the queues and the flags are initialized
// before Run can touch them.
DeviceWorker::DeviceWorker(HWND owner) : m_owner(owner), m_thread([this] { Run(); }) {}

DeviceWorker::~DeviceWorker() {
  {
    ExclusiveLock hold(m_lock);
    m_ending = true;
    m_waiting.clear();
  }
  WakeAllConditionVariable(&m_changed);
  // The handle is closed after the join, because a job still under way may be using it.
  m_thread.join();
  CloseDeviceHandle(&m_hDevice);
}

void DeviceWorker::Ask(Request request) {
  bool taken = false;
  {
    ExclusiveLock hold(m_lock);
    taken = !m_ending;
    if (taken) m_waiting.push_back(request);
  }
  if (taken) WakeAllConditionVariable(&m_changed);
}

void DeviceWorker::Open(int tag) { Ask({Job::kOpen, tag, 0, 0}); }
void DeviceWorker::Close() { Ask({Job::kClose, 0, 0, 0}); }
void DeviceWorker::Query(int tag) { Ask({Job::kQuery, tag, 0, 0}); }
void DeviceWorker::Probe(uint16_t vid, uint16_t pid) { Ask({Job::kProbe, 0, vid, pid}); }

DeviceWorker::Reply DeviceWorker::OpenNow() { return Do({Job::kOpen, 0, 0, 0}); }

bool DeviceWorker::TakeReply(Reply* reply) {
  ExclusiveLock hold(m_lock);
  if (m_replies.empty()) return false;
  *reply = m_replies.front();
  m_replies.pop_front();
  return true;
}

bool DeviceWorker::Busy() const {
  SharedLock hold(m_lock);
  return m_working || !m_waiting.empty();
}

void DeviceWorker::Run() {
  ExclusiveLock lock(m_lock);
  for (;;) {
    while (!m_ending && m_waiting.empty()) SleepConditionVariableSRW(&m_changed, &m_lock, INFINITE, 0);
    if (m_ending) break;
    const Request request = m_waiting.front();
    m_waiting.pop_front();
    m_working = true;
    // Do can take long, so it runs unlocked: Ask, TakeReply and Busy need not wait for the device.
    lock.unlock();
    const Reply reply = Do(request);
    lock.lock();
    m_replies.push_back(reply);
    // Told before the work is over, so that whoever sees it over finds the message queued.
    PostMessageA(m_owner, WMU_DEVICE_REPLY, 0, 0);
    m_working = false;
  }
}

DeviceWorker::Reply DeviceWorker::Do(const Request& request) {
  Reply reply{request.job, request.tag, false, S_OK, 0, 0, 0, {}};
  switch (request.job) {
    case Job::kOpen:
      // A handle that is already open is kept, and the full-speed name is tried when the
      // high-speed one fails.
      if (m_hDevice == INVALID_HANDLE_VALUE && FAILED(OpenDeviceService(&m_hDevice, kHighSpeedService)))
        OpenDeviceService(&m_hDevice, kFullSpeedService);
      break;
    case Job::kClose:
      CloseDeviceHandle(&m_hDevice);
      break;
    case Job::kQuery: {
      uint32_t ignored = 0;
      reply.result = QueryStreamStatus(&m_hDevice, &reply.active, &ignored, &reply.rate, &reply.bits);
      if (FAILED(reply.result)) reply.active = reply.rate = reply.bits = 0;
      break;
    }
    case Job::kProbe:
      reply.masks = ProbeCapabilities(request.vid, request.pid);
      break;
  }
  // Taken from the handle after each job, not just after an open, so ServiceOpen() also follows a
  // close.
  reply.open = m_hDevice != INVALID_HANDLE_VALUE;
  m_open = reply.open;
  return reply;
}

}  // namespace orvi::panel
