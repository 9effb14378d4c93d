#pragma once
// Registering the driver where ASIO hosts look for it: the host's driver list
// (HKEY_LOCAL_MACHINE\Software\ASIO\<product>, naming the class identifier and
// the DLL) and the COM class (HKEY_CLASSES_ROOT\CLSID\{...}, with the DLL as
// its in-process server), each in the registry view of the process's own
// architecture (64-bit Windows keeps the 32-bit one under Wow6432Node). A
// registration makes a new class identifier, unless the driver of the other
// architecture is registered: then it takes that one's, so that hosts of both
// architectures create the driver under one class.
#include <windows.h>

namespace orvi {

// Writes both. E_FAIL when the path is missing, a key cannot be created or a
// value cannot be written; E_INVALIDARG for a product name that is empty or
// holds a backslash (it names a single key).
HRESULT RegisterDriver(const char* modulePath, const char* product);

// Removes the product's entry from the driver list, the class key the entry
// names (both in this process's view), and the user's settings of the product
// (HKEY_CURRENT_USER\Software\ASIO\<product>, one key for both
// architectures) unless the other architecture's driver is still registered.
// What is missing is skipped, so
// this succeeds also when nothing was registered; E_INVALIDARG as above,
// without touching anything.
HRESULT UnregisterDriver(const char* product);

}  // namespace orvi
