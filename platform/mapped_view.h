#pragma once
// The owner of a mapped view of a file mapping.
#include <windows.h>

#include "platform/unique_any.h"

namespace orvi {

class MappedView : public UniqueAny<void*, &::UnmapViewOfFile> {
 public:
  using UniqueAny::UniqueAny;

  template <typename T>
  T* as() const {
    return static_cast<T*>(get());
  }
};

}  // namespace orvi
