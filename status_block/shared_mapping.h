#pragma once
// A named block of shared memory that an elevated program (the control panel)
// and the programs of the user at the desktop (ASIO hosts) both reach,
// whichever of them comes first.
#include <windows.h>

#include <string>

#include "platform/mapped_view.h"
#include "platform/unique_handle.h"

namespace orvi {

struct SharedBlock {
  UniqueHandle map;
  MappedView view;
  bool created = false;  // this call made it: its bytes are still zero
};

// Opens the block `name` or, when it does not exist yet, creates it with
// `size` zeroed bytes, in one call, so that two programs starting at once end
// up on the same block. A new block carries SharedBlockSddl(): an elevated
// creator does not lock a host out. False when it can be neither opened nor
// created, or when what exists under the name is smaller than `size`.
bool OpenOrCreateSharedBlock(const std::string& name, size_t size, SharedBlock& block);

// The descriptor of a new block, as text: full access for the user of this
// process and for the user at the desktop (the shell's owner; the two differ
// when the program was elevated with another account's credentials), nobody
// else; and a medium integrity label, so that a block an elevated program
// made stays writable for the desktop's ordinary programs.
std::string SharedBlockSddl();

}  // namespace orvi
