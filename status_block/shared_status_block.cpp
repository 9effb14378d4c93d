/*
 * Maps the named status block and reads and writes its words atomically, so that processes share
 * it without a lock. The loads and stores use the view unchecked and need a successful
 * OpenOrCreate() first; Valid() and Snapshot() test for a mapping themselves. Only single words
 * are atomic: an owner or a snapshot can mix words from before and after another process's update.
 */
#include "status_block/shared_status_block.h"

#include <atomic>
#include <cstring>

#include "status_block/shared_mapping.h"

namespace orvi {

namespace {

uint32_t LoadWord(const uint32_t& word) {
  return std::atomic_ref<uint32_t>(const_cast<uint32_t&>(word)).load(std::memory_order_acquire);
}
void StoreWord(uint32_t& word, uint32_t value) {
  std::atomic_ref<uint32_t>(word).store(value, std::memory_order_release);
}

}  // namespace

bool SharedStatusBlock::OpenOrCreate(const std::string& name) {
  // Dropping the old mapping first means a failed open leaves the object unmapped, with Created()
  // false.
  Close();
  SharedBlock block;
  if (!OpenOrCreateSharedBlock(name, kStatusBlockSize, block)) return false;
  m_map = std::move(block.map);
  m_view = std::move(block.view);
  m_created = block.created;
  if (m_created) {
    std::memset(m_view.get(), 0, kStatusBlockSize);
    // Stored after the zeroing. A block that already existed keeps its contents, whatever its
    // magic.
    Store(&DriverStatusBlock::dwMagic, kStatusBlockMagic);
  }
  return true;
}

void SharedStatusBlock::Close() {
  m_view.reset();
  m_map.reset();
  m_created = false;
}

bool SharedStatusBlock::Valid() const { return Mapped() && Load(&DriverStatusBlock::dwMagic) == kStatusBlockMagic; }

uint32_t SharedStatusBlock::Load(Field field) const { return LoadWord(Block()->*field); }

void SharedStatusBlock::Store(Field field, uint32_t value) { StoreWord(Block()->*field, value); }

uint32_t SharedStatusBlock::Exchange(Field field, uint32_t value) {
  // Reading and replacing are one step, so a value the other side stores in between can't be lost
  // unseen.
  return std::atomic_ref<uint32_t>(Block()->*field).exchange(value, std::memory_order_acq_rel);
}

SharedStatusBlock::Owner SharedStatusBlock::LoadOwner() const {
  Owner owner;
  for (size_t i = 0; i < owner.size(); ++i) owner[i] = LoadWord(Block()->guidOwner[i]);
  return owner;
}

void SharedStatusBlock::StoreOwner(const Owner& owner) {
  for (size_t i = 0; i < owner.size(); ++i) StoreWord(Block()->guidOwner[i], owner[i]);
}

void SharedStatusBlock::StoreDeviceName(const char* name) {
  volatile char* to = Block()->szDeviceName;
  // A 300-character name is cut to 255, which puts the terminator at index 255, the last byte.
  const size_t n = strnlen(name, kDeviceNameSize - 1);
  for (size_t i = 0; i < n; ++i) to[i] = name[i];
  to[n] = '\0';
}

std::optional<DriverStatusBlock> SharedStatusBlock::Snapshot() const {
  if (!Valid()) return std::nullopt;
  static_assert(kStatusBlockSize % sizeof(uint32_t) == 0);
  std::array<uint32_t, kStatusBlockSize / sizeof(uint32_t)> words;
  const auto* from = static_cast<const uint32_t*>(m_view.get());
  for (size_t i = 0; i < words.size(); ++i) words[i] = LoadWord(from[i]);
  DriverStatusBlock copy;
  std::memcpy(&copy, words.data(), sizeof copy);
  // Terminates the copy only; the shared bytes stay as they were.
  copy.szDeviceName[kDeviceNameSize - 1] = '\0';
  return copy;
}

}  // namespace orvi
