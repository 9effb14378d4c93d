#pragma once
// The status block as the driver and the panel both reach it: the named
// mapping, opened or created in one step with the descriptor that lets an
// elevated panel and the desktop's hosts share it (shared_mapping.h), and
// access one whole 32-bit word at a time, since the other side may write any
// field at any moment.
#include <windows.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/mapped_view.h"
#include "platform/unique_handle.h"
#include "status_block/layout.h"

namespace orvi {

class SharedStatusBlock {
 public:
  using Field = uint32_t DriverStatusBlock::*;
  using Owner = std::array<uint32_t, 4>;  // guidOwner's words

  SharedStatusBlock() = default;
  SharedStatusBlock(const SharedStatusBlock&) = delete;
  SharedStatusBlock& operator=(const SharedStatusBlock&) = delete;

  // Opens the block `name`, or creates it (340 zero bytes, then the magic)
  // in the same step. False, nothing mapped, when neither was possible.
  bool OpenOrCreate(const std::string& name);
  void Close();
  // Whether the last OpenOrCreate made the block.
  bool Created() const { return m_created; }
  bool Mapped() const { return static_cast<bool>(m_view); }
  // Mapped and holding the magic (anyone may have overwritten it).
  bool Valid() const;
  HANDLE Mapping() const { return m_map.get(); }

  // Mapped: one word each, loaded and stored whole.
  uint32_t Load(Field field) const;
  void Store(Field field, uint32_t value);
  uint32_t Exchange(Field field, uint32_t value);
  Owner LoadOwner() const;
  void StoreOwner(const Owner& owner);
  // At most 255 characters and the terminator.
  void StoreDeviceName(const char* name);

  // Valid: every word loaded once, the name ending within its 256 bytes;
  // nullopt without a valid block. What the readers (readings.h) work on.
  std::optional<DriverStatusBlock> Snapshot() const;

 private:
  DriverStatusBlock* Block() const { return m_view.as<DriverStatusBlock>(); }

  UniqueHandle m_map;
  MappedView m_view;
  bool m_created = false;
};

}  // namespace orvi
