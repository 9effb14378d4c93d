// The Windows version classes as Windows reports them: a copy of a probe
// program runs as XP, Server 2003, Vista, 7, 8 and later through Wine's
// per-application version setting, and says which class it sees.
#include <windows.h>
#include <mmdeviceapi.h>
#include <functiondiscoverykeys_devpkey.h>
#include <mmreg.h>

#include <cstring>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "panel/model/os_class.h"
#include "platform/com_ptr.h"
#include "platform/device_api.h"
#include "sim/lab_state.h"
#include "tests/support/peer_process.h"

namespace orvi {
namespace {

using panel::IsVistaClass;

// A copy of the probe under a name of this process's own, so that tests of
// both architectures running side by side set versions for different programs.
class OsClassTest : public testing::Test {
 protected:
  void SetUp() override {
    char self[MAX_PATH];
    const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
    const std::string dir = std::string(self, n).substr(0, std::string(self, n).find_last_of('\\') + 1);
    name = "os_class_probe-" + std::to_string(GetCurrentProcessId()) + ".exe";
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    copy = std::string(temp) + name;
    ASSERT_TRUE(CopyFileA((dir + "os_class_probe.exe").c_str(), copy.c_str(), FALSE));
    key = "Software\\Wine\\AppDefaults\\" + name;
  }
  void TearDown() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
    DeleteFileA(copy.c_str());
  }

  // What the probe prints when Wine runs it as `version`.
  std::string RunAs(const char* version, const std::string& arguments = "") {
    EXPECT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), "Version", REG_SZ, version,
                              static_cast<DWORD>(strlen(version) + 1)),
              ERROR_SUCCESS);
    test::ProgramResult r;
    EXPECT_TRUE(test::RunProgram("\"" + copy + "\" " + arguments, r)) << version;
    return r.output;
  }

  // The 40-byte block under `key` of the device's playback endpoint (zero
  // when it was never written).
  static WAVEFORMATEXTENSIBLE SpeakersBlock(const PROPERTYKEY& key) {
    WAVEFORMATEXTENSIBLE block{};
    ComPtr<IMMDeviceEnumerator> e;
    ComPtr<IMMDeviceCollection> c;
    if (FAILED(dev::CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                                     e.put_void())) ||
        FAILED(e->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, c.put()))) {
      return block;
    }
    UINT count = 0;
    c->GetCount(&count);
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> d;
      ComPtr<IPropertyStore> store;
      if (FAILED(c->Item(i, d.put())) || FAILED(d->OpenPropertyStore(STGM_READ, store.put()))) continue;
      PROPVARIANT name, value;
      PropVariantInit(&name);
      PropVariantInit(&value);
      const bool speakers = SUCCEEDED(store->GetValue(PKEY_Device_FriendlyName, &name)) && name.vt == VT_LPWSTR &&
                            std::wstring(name.pwszVal) == L"Speakers (Orvi Q-7x)";
      if (speakers && SUCCEEDED(store->GetValue(key, &value)) && value.vt == VT_BLOB &&
          value.blob.cbSize >= sizeof block) {
        std::memcpy(&block, value.blob.pBlobData, sizeof block);
      }
      PropVariantClear(&name);
      PropVariantClear(&value);
    }
    return block;
  }

  std::string name, copy, key;
};

// The class is judged by what the program is told, as on Windows: Wine 8.0
// tells "win7" it is a 6.1 server and "win2008r2" a 6.1 workstation, and
// tells 8.1 and 10 that they are 6.2, as Windows tells a program without a
// manifest that claims those versions.
TEST_F(OsClassTest, EachWindowsVersionGetsItsClass) {
  const std::map<std::string, std::string> kClassOf = {
      {"5.0 workstation", "class 7 native32 1"}, {"5.1 workstation", "class 0 native32 1"},
      {"5.2 workstation", "class 0 native32 1"},  // XP x64 (an AMD64 machine here)
      {"5.2 server", "class 1 native32 1"},      {"6.0 workstation", "class 2 native32 0"},
      {"6.0 server", "class 3 native32 0"},      {"6.1 workstation", "class 4 native32 0"},
      {"6.1 server", "class 5 native32 0"},      {"6.2 workstation", "class 6 native32 0"},
      {"6.2 server", "class 5 native32 0"},      {"6.3 workstation", "class 7 native32 0"},
      {"10.0 workstation", "class 7 native32 0"},
  };
  std::set<std::string> seen;
  for (const char* version : {"win2k", "winxp", "winxp64", "win2003", "vista", "win2008", "win7", "win2008r2", "win8",
                              "win81", "win10"}) {
    const std::string line = RunAs(version);
    const size_t told = line.find(' ', line.find(' ') + 1);
    ASSERT_NE(told, std::string::npos) << version << ": " << line;
    const auto expected = kClassOf.find(line.substr(0, told));
    ASSERT_NE(expected, kClassOf.end()) << version << ": " << line;
    EXPECT_EQ(line.substr(told + 1), expected->second) << version << ": " << line;
    seen.insert(line.substr(told + 1, 7));
  }
  EXPECT_EQ(seen.size(), 8u) << "the versions Wine offers reach every class";
}

// The endpoint manager works on the Vista class only; elsewhere it is done at
// once without finding anything.
TEST_F(OsClassTest, TheEndpointManagerWorksOnTheVistaClassOnly) {
  std::string error;
  ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
  const struct {
    const char* version;
    const char* expected;
  } kCases[] = {
      {"winxp", "hr 0x00000000 render 0 capture 0 done 1"},
      {"vista", "hr 0x00000000 render 1 capture 1 done 1"},
      {"win2k", "hr 0x00000000 render 0 capture 0 done 1"},
      {"win8", "hr 0x00000000 render 1 capture 1 done 1"},
      {"win81", "hr 0x00000000 render 1 capture 1 done 1"},  // told it is 6.2
  };
  for (const auto& c : kCases) EXPECT_EQ(RunAs(c.version, "find"), c.expected) << c.version;
  sim::Lab::Reset();
}

// A format change writes the engine's float format twice more on Windows 8:
// under the two keys only that version keeps. (Wine 8.0 tells its "win7"
// that it is a 6.1 server: class 5, still of the Vista class.)
TEST_F(OsClassTest, OnWindows8AFormatChangeWritesFourProperties) {
  constexpr PROPERTYKEY kWindows8Keys[] = {
      {{0x3D6E1656, 0x2E50, 0x4C4C, {0x8D, 0x85, 0xD0, 0xAC, 0xAE, 0x3C, 0x6C, 0x68}}, 3},
      {{0x3D6E1656, 0x2E50, 0x4C4C, {0x8D, 0x85, 0xD0, 0xAC, 0xAE, 0x3C, 0x6C, 0x68}}, 2},
  };
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  for (const char* version : {"win7", "win8"}) {
    SCOPED_TRACE(version);
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
    EXPECT_EQ(RunAs(version, "format 24 96000"), "hr 0x00000000");
    for (const PROPERTYKEY& engineKey : kWindows8Keys) {
      const WAVEFORMATEXTENSIBLE block = SpeakersBlock(engineKey);
      // The keys hold the engine's 48 kHz float format until a change writes 96 kHz.
      const bool written = block.Format.nSamplesPerSec == 96000;
      EXPECT_EQ(written, std::string(version) == "win8") << "key ," << engineKey.pid;
      if (written) {
        EXPECT_EQ(block.Format.nBlockAlign, 8u);
        EXPECT_EQ(block.Format.nAvgBytesPerSec, 768000u);
      }
    }
    sim::Lab::Reset();
  }
  CoUninitialize();
}

TEST(IsVistaClass, VistaToEight) {
  for (uint32_t c = 0; c < 9; ++c) EXPECT_EQ(IsVistaClass(c), c >= 2 && c <= 6) << c;
}

TEST(GetOsClass, MissingOutputsFail) {
  uint32_t value = 0;
  EXPECT_EQ(panel::GetOsClass(nullptr, &value), E_FAIL);
  EXPECT_EQ(panel::GetOsClass(&value, nullptr), E_FAIL);
}

}  // namespace

}  // namespace orvi
