#include "ks/ks_heap.h"

#include <atomic>

namespace orvi {

namespace {
HANDLE g_hKsHeap = nullptr;
HANDLE Heap() { return g_hKsHeap ? g_hKsHeap : GetProcessHeap(); }
// Blocks given out and not yet freed; tests read it to see that nothing leaks.
std::atomic<int64_t> g_liveBlocks{0};
}  // namespace

void* KsAlloc(size_t size) {
  void* p = HeapAlloc(Heap(), HEAP_ZERO_MEMORY, size);
  if (p) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

void KsFree(void* p) {
  if (!p) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  HeapFree(Heap(), 0, p);
}

int64_t KsLiveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }

void KsSetHeap(HANDLE heap) { g_hKsHeap = heap; }

}  // namespace orvi
