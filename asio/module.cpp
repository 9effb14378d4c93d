#include "asio/module.h"

#include <atomic>

namespace orvi {

HMODULE g_hModule = nullptr;
HANDLE g_hHeap = nullptr;
volatile LONG g_cObjects = 0;
volatile LONG g_cLocks = 0;

namespace {
HANDLE Heap() { return g_hHeap ? g_hHeap : GetProcessHeap(); }
// Relaxed: a benchmark reads it to see that streaming allocates nothing; it
// orders nothing.
std::atomic<uint64_t> g_allocations{0};
// Blocks allocated and not yet freed; tests read it to see that nothing leaks.
std::atomic<int64_t> g_liveBlocks{0};
}  // namespace

void* ModuleAlloc(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  void* p = HeapAlloc(Heap(), HEAP_ZERO_MEMORY, size);
  if (p) g_liveBlocks.fetch_add(1, std::memory_order_relaxed);
  return p;
}

uint64_t ModuleAllocCount() { return g_allocations.load(std::memory_order_relaxed); }

int64_t ModuleLiveBlocks() { return g_liveBlocks.load(std::memory_order_relaxed); }

void ModuleFree(void* p) {
  if (!p) return;
  g_liveBlocks.fetch_sub(1, std::memory_order_relaxed);
  HeapFree(Heap(), 0, p);
}

std::string ModulePath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(g_hModule, path, sizeof path);
  if (n == 0 || n >= sizeof path) return {};  // n == size: truncated
  return std::string(path, n);
}

std::string ModuleFolder() {
  std::string path = ModulePath();
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return {};
  // Keeps the separator, so a file name can be appended directly: C:\a\b.dll gives C:\a\.
  path.resize(slash + 1);
  return path;
}

}  // namespace orvi
