#pragma once
// An owning COM interface pointer: released once, when it goes or is reset.
#include <windows.h>

#include "platform/unique_any.h"

namespace orvi {

namespace detail {
template <typename T>
void ReleaseInterface(T* p) {
  p->Release();
}
}  // namespace detail

template <typename T>
class ComPtr : public UniqueAny<T*, &detail::ReleaseInterface<T>> {
  using Owner = UniqueAny<T*, &detail::ReleaseInterface<T>>;

 public:
  using Owner::Owner;  // takes over a reference

  T* operator->() const { return this->get(); }
  void** put_void() { return reinterpret_cast<void**>(this->put()); }
};

}  // namespace orvi
