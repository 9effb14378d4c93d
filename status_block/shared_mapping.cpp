#include "status_block/shared_mapping.h"

#include <sddl.h>

#include <vector>

namespace orvi {

namespace {

using UniqueLocal = UniqueAny<HLOCAL, &::LocalFree>;

// The user a token belongs to, as an SID string; empty when it cannot be read.
std::string TokenUserSid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0 || size > 4096) return {};
  std::vector<BYTE> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  char* text = nullptr;
  if (!ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
  UniqueLocal owned(text);
  return text;
}

std::string ProcessUserSid(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  UniqueHandle owned(token);
  return TokenUserSid(token);
}

// The user at the desktop: the one the shell runs as. Empty without a shell.
std::string DesktopUserSid() {
  HWND shell = GetShellWindow();
  DWORD pid = 0;
  if (!shell || !GetWindowThreadProcessId(shell, &pid) || pid == 0) return {};
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process) return {};
  return ProcessUserSid(process.get());
}

}  // namespace

std::string SharedBlockSddl() {
  const std::string own = ProcessUserSid(GetCurrentProcess());
  const std::string desktop = DesktopUserSid();
  // GA: opening a block that exists with CreateFileMapping asks for all access.
  std::string sddl = "D:P";
  if (!own.empty()) sddl += "(A;;GA;;;" + own + ")";
  if (!desktop.empty() && desktop != own) sddl += "(A;;GA;;;" + desktop + ")";
  return sddl + "S:(ML;;NW;;;ME)";
}

bool OpenOrCreateSharedBlock(const std::string& name, size_t size, SharedBlock& block) {
  block = SharedBlock{};
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(SharedBlockSddl().c_str(), SDDL_REVISION_1, &descriptor,
                                                            nullptr)) {
    return false;
  }
  UniqueLocal ownedDescriptor(descriptor);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  // One call: it creates the block or, when it exists, opens it; there is no
  // moment between a failed open and a create in which another program can
  // make a second one.
  block.map.reset(CreateFileMappingA(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE, 0, static_cast<DWORD>(size),
                                     name.c_str()));
  if (block.map) {
    block.created = GetLastError() != ERROR_ALREADY_EXISTS;
  } else if (GetLastError() == ERROR_ACCESS_DENIED) {
    // It exists with a descriptor that grants less than all access; reading
    // and writing may still be granted.
    block.map.reset(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()));
  }
  if (!block.map) return false;
  block.view.reset(MapViewOfFile(block.map.get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  // A mapping of that name made by someone else may be smaller than the block.
  MEMORY_BASIC_INFORMATION info{};
  if (!block.view || VirtualQuery(block.view.get(), &info, sizeof info) != sizeof info || info.RegionSize < size) {
    block = SharedBlock{};
    return false;
  }
  return true;
}

}  // namespace orvi
