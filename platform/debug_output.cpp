/*
 * The handler runs on the thread that sent the text and, being static, finds the object through
 * g_active. Add then appends to m_lines under m_lock, which Lines and Clear take too, so other
 * threads can read or empty the list meanwhile.
 */
#include "platform/debug_output.h"

#include <cstdio>
#include <cstring>

#include "platform/locks.h"

namespace orvi {
namespace {
// One capture at a time per process; the handler reaches it through this.
DebugOutputCapture* g_active = nullptr;
}  // namespace

DebugOutputCapture::DebugOutputCapture(bool echo) : m_echo(echo) {
  // Set before the handler is registered, so that the first text already finds its object.
  g_active = this;
  m_cookie = AddVectoredExceptionHandler(1, &DebugOutputCapture::Handler);
}

DebugOutputCapture::~DebugOutputCapture() {
  if (m_cookie) RemoveVectoredExceptionHandler(m_cookie);
  g_active = nullptr;
}

LONG CALLBACK DebugOutputCapture::Handler(EXCEPTION_POINTERS* info) {
  const EXCEPTION_RECORD* rec = info->ExceptionRecord;
  if (rec->ExceptionCode == DBG_PRINTEXCEPTION_C && rec->NumberParameters >= 2 && g_active) {
    // Parameters: length including the terminator, then the text.
    const auto* text = reinterpret_cast<const char*>(rec->ExceptionInformation[1]);
    size_t length = static_cast<size_t>(rec->ExceptionInformation[0]);
    // "hi" arrives with length 3 and is passed on as 2; a length of 0 would wrap around here,
    // hence the test.
    if (text && length > 0) g_active->Add(text, length - 1);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

void DebugOutputCapture::Add(const char* text, size_t length) {
  orvi::ExclusiveLock lock(m_lock);
  // Stops at an earlier null, and reads no further than length when there is none.
  m_lines.emplace_back(text, strnlen(text, length));
  // Written under the lock, so the echo keeps the order of m_lines.
  if (m_echo) std::fprintf(stderr, "%s\n", m_lines.back().c_str());
}

std::vector<std::string> DebugOutputCapture::Lines() const {
  orvi::SharedLock lock(m_lock);
  std::vector<std::string> copy = m_lines;
  return copy;
}

void DebugOutputCapture::Clear() {
  orvi::ExclusiveLock lock(m_lock);
  m_lines.clear();
}

}  // namespace orvi
