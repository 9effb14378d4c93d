#pragma once
// Owning pointers to KS objects, the one way they are made and the one way a
// container takes them over: nobody outside these helpers deletes a KS object
// by hand.
#include <windows.h>

#include <memory>
#include <utility>

#include "ks/ks_list.h"

namespace orvi {

// The object owns what it opened; its KS heap operator delete frees it.
template <typename T>
using KsPtr = std::unique_ptr<T>;

// What MakeKs made: the object when its constructor succeeded, else null
// with the reason.
template <typename T>
struct KsMade {
  KsPtr<T> object;
  HRESULT hr = E_OUTOFMEMORY;  // the constructor's result
  bool constructed = false;    // false: the KS heap had no room, no constructor ran
};

// Constructs a `T(args..., &hr)` on the KS heap. An object whose constructor
// failed is deleted again here, closing whatever it had opened.
template <typename T, typename... Args>
KsMade<T> MakeKs(Args&&... args) {
  KsMade<T> made;
  HRESULT hr = S_OK;
  made.object.reset(new T(std::forward<Args>(args)..., &hr));
  if (!made.object) return made;
  made.constructed = true;
  made.hr = hr;
  if (FAILED(hr)) made.object.reset();
  return made;
}

// Hands `item` to `list`, which from now on holds it until DeleteAll. False
// when the list had no room for its entry: the item is then deleted here.
template <typename T, typename U>
bool TakeInto(KsList<T>& list, KsPtr<U> item) {
  if (!list.AddTail(item.get())) return false;
  (void)item.release();
  return true;
}

// Deletes every item a list holds and empties it.
template <typename T>
void DeleteAll(KsList<T>& list) {
  while (T* item = list.RemoveHead()) {
    const KsPtr<T> owned(item);
  }
}

}  // namespace orvi
