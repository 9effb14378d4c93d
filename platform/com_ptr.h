#pragma once
// An owning COM interface pointer: released once, when it goes or is reset.
#include <windows.h>

#include <utility>

namespace orvi {

template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  explicit ComPtr(T* p) : m_p(p) {}  // takes over a reference
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : m_p(std::exchange(o.m_p, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.m_p, nullptr));
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return m_p; }
  T* operator->() const { return m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  // For an output parameter: releases what is held, then hands out the slot.
  T** put() {
    reset();
    return &m_p;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset(T* p = nullptr) {
    if (m_p) m_p->Release();
    m_p = p;
  }

 private:
  T* m_p = nullptr;
};

}  // namespace orvi
