#pragma once
// The panel's end of the ASIO driver's status block: opened, or created with
// the settings of the per-user registry, while the device's ASIO part is
// there; the two settings the panel gives the driver (buffer length,
// preferred bit depth), written to the registry as the user changes them and
// only then; the reset request; and the
// driver's change and show requests, taken once each.
#include <cstdint>
#include <optional>

#include "status_block/shared_status_block.h"

namespace orvi::panel {

// A request the driver left in the block.
enum class DriverRequest { kNone, kRefresh, kShowPanel };

class StatusBlockClient {
 public:
  StatusBlockClient() = default;
  ~StatusBlockClient() = default;
  StatusBlockClient(const StatusBlockClient&) = delete;
  StatusBlockClient& operator=(const StatusBlockClient&) = delete;

  // Opens the block, or creates it (magic and registry settings in it) in
  // the same step, so that a driver starting at this moment ends up on it
  // too. False when neither was possible.
  bool Attach();
  void Detach();

  // A copy of the block, when one is attached and holds the magic. The block
  // is shared memory: any value may be in it.
  std::optional<DriverStatusBlock> Read() const { return m_block.Snapshot(); }
  // A bit depth the driver would not read is made 16 in the block itself.
  void MendBits();

  // The two settings as the panel offers them: a buffer length of the list
  // (common/buffer_lengths.h) and a bit depth the driver says it supports.
  // False, nothing changed, for any other value or without a block.
  bool SetBufferMs(uint32_t ms);
  bool SetBits(uint32_t bits);
  static bool Supports(const DriverStatusBlock& block, uint32_t bits);
  static bool Lists(uint32_t bufferMs);
  // Asks the driver to reset its stream.
  void RequestReset();
  // The driver's last request, taken out of the block.
  DriverRequest TakeRequest();

 private:
  void LoadSettings();
  void SaveSettings();

  SharedStatusBlock m_block;
};

}  // namespace orvi::panel
