#pragma once
// The base of every simulated Core Audio object: interlocked reference counts,
// QueryInterface with the COM conventions, and a process-wide count of live
// objects, so that a test can prove a client released everything it took.
#include <windows.h>
#include <objbase.h>

namespace orvi::sim::endpoints {

// Simulated Core Audio objects alive in this process.
LONG LiveObjects();

class LiveCount {
 protected:
  LiveCount();
  ~LiveCount();
  LiveCount(const LiveCount&) = delete;
  LiveCount& operator=(const LiveCount&) = delete;
};

// `I` is the object's main interface; Find answers further interfaces.
template <class I>
class ComObject : public I, private LiveCount {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, __uuidof(I))) {
      *out = static_cast<I*>(this);
    } else {
      *out = Find(iid);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&m_refs)); }
  ULONG STDMETHODCALLTYPE Release() override {
    LONG n = InterlockedDecrement(&m_refs);
    if (n == 0) delete this;
    return static_cast<ULONG>(n);
  }

 protected:
  ComObject() = default;
  virtual ~ComObject() = default;
  // Another interface of this object, or null.
  virtual void* Find(REFIID) { return nullptr; }

 private:
  volatile LONG m_refs = 1;
};

// For an object with a second interface: forwards that interface's IUnknown
// to the object's first.
#define SIM_FORWARD_IUNKNOWN(Base)                                                                   \
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {                       \
    return Base::QueryInterface(iid, out);                                                            \
  }                                                                                                   \
  ULONG STDMETHODCALLTYPE AddRef() override { return Base::AddRef(); }                              \
  ULONG STDMETHODCALLTYPE Release() override { return Base::Release(); }

// Hands a new object (created with one reference) to an output pointer.
template <class I, class T>
HRESULT Hand(T* object, I** out) {
  if (!object) return E_OUTOFMEMORY;
  *out = object;
  return S_OK;
}

}  // namespace orvi::sim::endpoints
