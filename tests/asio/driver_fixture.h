#pragma once
// The driver object as the tests hold it: created with a product name of its
// own (its own status block and settings key), released as a host releases
// it; the panel's view of the block; the simulated device plugged per test.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "asio/driver_object.h"
#include "asio/class_factory.h"
#include "status_block/layout.h"
#include "platform/com_ptr.h"
#include "platform/mapped_view.h"
#include "platform/registry_key.h"
#include "sim/lab_state.h"

namespace orvi::test {

using orvi::CAsioSample;
using orvi::DriverStatusBlock;

// Registry keys and named objects are shared by every test process, and a
// process that crashed leaves its key behind: the name carries the start time
// too, so that a later process with the same id never finds an old key.
inline std::string UniqueProduct() {
  static int n = 0;
  static const unsigned long started = static_cast<unsigned long>(GetTickCount64() % 1000000);
  return "OrviDrvTest" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++n) + "t" +
         std::to_string(started);
}

inline GUID NewClass() {
  GUID g{};
  CoCreateGuid(&g);
  return g;
}

// Holds a driver object the way a host does: one reference, released at the end.
using Driver = orvi::ComPtr<CAsioSample>;

// The panel's view of the block.
struct PanelView {
  orvi::UniqueHandle map;
  orvi::MappedView view;
  DriverStatusBlock& b() const { return *view.as<DriverStatusBlock>(); }
};

class DriverTest : public testing::Test {
 protected:
  void TearDown() override {
    if (!ownsState) return;
    DeleteSettings();
    sim::Lab::Reset();
  }

  void Plug(const char* profile = "{}") {
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug(profile, error)) << error;
  }

  HRESULT Create(Driver& driver, const GUID& classId) {
    // The driver object answers its class identifier with its IASIO.
    IASIO* asio = nullptr;
    const HRESULT hr = orvi::CreateDriverObject(classId, product.c_str(), classId, reinterpret_cast<void**>(&asio));
    driver.reset(static_cast<CAsioSample*>(asio));
    return hr;
  }
  Driver Create() {
    Driver d;
    EXPECT_EQ(Create(d, clsid), S_OK);
    return d;
  }
  Driver CreateAndInit() {
    Driver d = Create();
    if (d) {
      EXPECT_EQ(d->init(nullptr), ASIOTrue);
    }
    return d;
  }

  std::string SettingsKey() const { return "Software\\ASIO\\" + product; }
  // Deletes this test's settings key, never the tree above it.
  void DeleteSettings() {
    if (!product.empty()) RegDeleteTreeA(HKEY_CURRENT_USER, SettingsKey().c_str());
  }
  void WriteSetting(const char* name, DWORD value) {
    orvi::RegistryKey key = orvi::RegistryKey::Create(HKEY_CURRENT_USER, SettingsKey().c_str(), KEY_ALL_ACCESS);
    ASSERT_TRUE(key);
    RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
  }
  bool ReadSetting(const char* name, DWORD& value) {
    DWORD size = sizeof value;
    return RegGetValueA(HKEY_CURRENT_USER, SettingsKey().c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) ==
           ERROR_SUCCESS;
  }

  PanelView Panel() {
    PanelView v;
    v.map.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, (product + "_20130107").c_str()));
    if (v.map) v.view.reset(MapViewOfFile(v.map.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    return v;
  }

  // A product of its own: a fresh block and settings key, as on a machine
  // where the driver never ran.
  void NewProduct() {
    DeleteSettings();
    product = UniqueProduct();
  }

  std::string product = UniqueProduct();
  // False in a child process that works on its parent's settings key and
  // simulated device: those are the parent's to clean up.
  bool ownsState = true;
  const GUID clsid = NewClass();
};

inline constexpr char kBits16And24[] = R"({"filter": {"pins": [
    {"communication": "sink", "dataflow": "in", "ranges": [{"bits": [16, 24]}]},
    {"communication": "sink", "dataflow": "out", "ranges": [{"bits": [16, 24]}]}]}})";

// A file next to this test program.
inline std::string BesideTests(const char* name) {
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path(self, n);
  return path.substr(0, path.find_last_of('\\') + 1) + name;
}

// The bits of a PCM sample as a host learns them: output 0's sample type; 0
// when the call fails or the type is not integer PCM.
inline uint32_t HostSampleBits(IASIO* driver) {
  ASIOChannelInfo info{};
  if (driver->getChannelInfo(&info) != ASE_OK) return 0;
  switch (info.type) {
    case ASIOSTInt16LSB: return 16;
    case ASIOSTInt24LSB: return 24;
    case ASIOSTInt32LSB: return 32;
    default: return 0;
  }
}

// The rate a host reads back; 0 when getSampleRate fails.
inline double HostRate(IASIO* driver) {
  ASIOSampleRate rate = 0;
  return driver->getSampleRate(&rate) == ASE_OK ? rate : 0;
}

inline bool OwnerIs(const DriverStatusBlock& b, const GUID& clsid) {
  return std::memcmp(b.guidOwner, &clsid, sizeof clsid) == 0;
}

}  // namespace orvi::test
