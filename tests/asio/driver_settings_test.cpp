// The driver's registry settings and how they travel through the status block.
#include "asio/driver_settings.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "asio/status_block.h"
#include "status_block/layout.h"
#include "platform/mapped_view.h"
#include "platform/unique_handle.h"

namespace {

using orvi::CDriverSettings;
using orvi::CStatusBlock;
using orvi::DriverStatusBlock;

// Runs the driver's settings code against a real per-user registry key and a live shared memory
// block. A test stores values under its own key, opens a block through CStatusBlock and calls Load
// or Save; the fixture maps the same block a second time by name, so the test reads and writes it
// as the panel would. The sample rate travels through a reference argument, the other settings
// through the block. The block's dwSettingsLoaded links the two directions: Load fills a block
// where it is 0, and Save copies the block's settings back where it is 1.
constexpr GUID kOurClass = {0x5e1f0a2b, 0x3c4d, 0x4e5f, {0x8a, 0x9b, 0xac, 0xbd, 0xce, 0xdf, 0xe0, 0xf1}};

// HKEY_CURRENT_USER and named objects are shared by all test processes.
std::string UniqueProduct() {
  // The process id keeps parallel test processes apart and the counter keeps tests within one
  // process apart: in process 1234 the first two names end in 1234x1 and 1234x2.
  static int n = 0;
  return "OrviDsTest" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++n);
}

// GoogleTest builds a new fixture for each test, so each starts with an unused product name and
// without a registry key. Tests that need the key make it through CreateKey, SetRaw or SetDword.
class DriverSettingsTest : public testing::Test {
 protected:
  // Runs after failed assertions too, so no key stays behind in the user's registry. The result is
  // ignored because a test may never have created the key.
  void TearDown() override { RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str()); }

  // Opens the key if it exists already, so a second call does no harm. A failed ASSERT leaves only
  // this helper, not the test that called it.
  void CreateKey() {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  // Creates the key when it is missing, which is why some tests store values without calling
  // CreateKey. Type and size are passed on unchecked, so a test can store a REG_DWORD of 2 bytes
  // or a string without its NUL.
  void SetRaw(const char* value, DWORD type, const void* data, size_t size) {
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), value, type, data, static_cast<DWORD>(size)),
              ERROR_SUCCESS);
  }
  void SetDword(const char* value, DWORD data) { SetRaw(value, REG_DWORD, &data, sizeof data); }
  // The DWORD stored under `value`, or -1 when there is none.
  long long GetDword(const char* value) {
    DWORD data = 0, size = sizeof data;
    // The type filter makes a value of another type count as absent. The wider return type keeps a
    // stored 0xFFFFFFFF distinct from the -1 for "none".
    if (RegGetValueA(HKEY_CURRENT_USER, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size) !=
        ERROR_SUCCESS)
      return -1;
    return data;
  }

  // The driver's block (created here) and the panel's view of it.
  struct Block {
    // Members are destroyed from the last to the first: the panel's view and handle go, then the
    // driver's object. When a Block leaves its scope, this test holds nothing more of the shared
    // memory.
    CStatusBlock driver;
    orvi::UniqueHandle map;
    orvi::MappedView view;
    bool created = false;
    // Usable only after OpenBlock has succeeded. The reference points into the shared memory
    // itself, so it shows later writes by the driver without being fetched again, and it dies with
    // the Block.
    DriverStatusBlock& b() const { return *view.as<DriverStatusBlock>(); }
  };
  void OpenBlock(Block& block) {
    // The driver's side has to come first: OpenFileMappingA opens only a mapping that exists and
    // never creates one.
    block.created = block.driver.OpenOrCreate();
    block.map.reset(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, block.driver.Name().c_str()));
    ASSERT_TRUE(block.map);
    block.view.reset(MapViewOfFile(block.map.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_TRUE(block.view);
  }

  // These three are initialized in the order they are declared. The key is built from the product
  // and the settings object takes the product, so the product must stay first.
  const std::string product = UniqueProduct();
  const std::string key = "Software\\ASIO\\" + product;
  CDriverSettings settings{product};
};

TEST_F(DriverSettingsTest, WithoutTheKeyNothingIsLoadedAndTheNextLoadTriesAgain) {
  Block block{CStatusBlock(kOurClass, product)};
  OpenBlock(block);
  ASSERT_TRUE(block.created);
  uint32_t rate = 48000;
  EXPECT_FALSE(settings.Load(block.driver, rate));
  EXPECT_EQ(rate, 48000u) << "keeps its previous value";
  EXPECT_EQ(block.b().dwSettingsLoaded, 0u);
  EXPECT_EQ(block.b().dwBufferSizeSetting, 0u);
  EXPECT_EQ(block.b().dwChanged, 0u);

  // The block is still the one the failed load left at dwSettingsLoaded 0, so this second load
  // fills it. The new key is empty, hence the rate changes from 48000 to the default 44100.
  CreateKey();
  EXPECT_TRUE(settings.Load(block.driver, rate));
  EXPECT_EQ(rate, 44100u);
  EXPECT_EQ(block.b().dwSettingsLoaded, 1u);
}

TEST_F(DriverSettingsTest, EmptyKeyGivesTheDefaults) {
  CreateKey();
  Block block{CStatusBlock(kOurClass, product)};
  OpenBlock(block);
  uint32_t rate = 0;
  ASSERT_TRUE(settings.Load(block.driver, rate));
  EXPECT_EQ(rate, 44100u);
  const DriverStatusBlock& b = block.b();
  EXPECT_EQ(b.dwBufferSizeSetting, 100u);
  EXPECT_EQ(b.dwBitsSetting, 16u);
  EXPECT_EQ(b.dwSupportedRates, 2u);
  EXPECT_EQ(b.dwSupportedBits, 2u);
  EXPECT_EQ(b.dwSettingsLoaded, 1u);
  EXPECT_EQ(b.dwChanged, 1u);
  EXPECT_EQ(b.dwState, orvi::kDriverUnload);
}

TEST_F(DriverSettingsTest, StoredValuesAreLoadedIntoANewBlockOnly) {
  SetDword("SampleRate", 96000);
  SetDword("BufferSize", 50);
  SetDword("BitsPerSample", 24);
  SetDword("SupportSampleRate", 0x1FF);
  // The load finds the value under exactly this spelling, and the save test expects it written
  // under the same one. Under another name dwSupportedBits would come out as its default, 2.
  SetDword("SupporBitsPerSample", 0xE);
  Block block{CStatusBlock(kOurClass, product)};
  OpenBlock(block);
  uint32_t rate = 0;
  ASSERT_TRUE(settings.Load(block.driver, rate));
  EXPECT_EQ(rate, 96000u);
  DriverStatusBlock& b = block.b();
  EXPECT_EQ(b.dwBufferSizeSetting, 50u);
  EXPECT_EQ(b.dwBitsSetting, 24u);
  EXPECT_EQ(b.dwSupportedRates, 0x1FFu);
  EXPECT_EQ(b.dwSupportedBits, 0xEu);

  // Once loaded, the block is the panel's: a later load (the next init) leaves
  // its settings alone but still reads the rate.
  b.dwBitsSetting = 32;
  // Cleared so that a 1 seen afterwards could only come from the second load. Of the two registry
  // changes below, 48000 must arrive and 16 must not.
  b.dwChanged = 0;
  SetDword("BitsPerSample", 16);
  SetDword("SampleRate", 48000);
  ASSERT_TRUE(settings.Load(block.driver, rate));
  EXPECT_EQ(rate, 48000u);
  EXPECT_EQ(b.dwBitsSetting, 32u);
  EXPECT_EQ(b.dwChanged, 0u);
}

TEST_F(DriverSettingsTest, BlockWithoutMagicGetsNoSettings) {
  SetDword("BufferSize", 50);
  const std::string name = product + "_20130107";
  // Made before the driver opens it, under the name the driver uses, so OpenOrCreate finds a block
  // it did not create. Windows hands out such memory filled with zeros, so it holds no magic.
  orvi::UniqueHandle map(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 340, name.c_str()));
  ASSERT_TRUE(map);
  orvi::MappedView view(MapViewOfFile(map.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_TRUE(view);
  CStatusBlock driver(kOurClass, product);
  EXPECT_FALSE(driver.OpenOrCreate());
  uint32_t rate = 0;
  // The load still succeeds because the key exists, and the rate falls back to 44100. The stored
  // BufferSize of 50 must not reach the block, whose 340 bytes are all compared with zero.
  EXPECT_TRUE(settings.Load(driver, rate));
  EXPECT_EQ(rate, 44100u);
  const auto* bytes = view.as<uint8_t>();
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 340), std::vector<uint8_t>(340, 0));
}

// Values are taken whatever their type while they hold at most 4 bytes.
TEST_F(DriverSettingsTest, ValueLongerThanAWordCountsAsMissing) {
  struct Case {
    const char* what;
    DWORD type;
    std::vector<uint8_t> data;
    bool taken;
    uint32_t word;  // what is taken
  };
  // Shorter data fills the low bytes first and leaves the rest zero: '5', '0', NUL are 0x35, 0x30,
  // 0 and give 0x3035, and {50, 1} gives 0x132. An empty value is taken as 0, not as the default.
  const Case cases[] = {
      {"DWORD", REG_DWORD, {50, 0, 0, 0}, true, 50},
      {"binary of 4 bytes", REG_BINARY, {50, 0, 0, 0}, true, 50},
      {"string of 3 bytes", REG_SZ, {'5', '0', 0}, true, 0x3035},
      {"DWORD of 2 bytes", REG_DWORD, {50, 1}, true, 0x132},
      {"empty DWORD", REG_DWORD, {}, true, 0},
      {"QWORD", REG_QWORD, {50, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"binary of 8 bytes", REG_BINARY, {50, 0, 0, 0, 0, 0, 0, 0}, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs an empty key and a new block, since a block that is already loaded would
    // keep the previous case's buffer size. The Block declared in the loop body is gone before the
    // next round.
    RegDeleteTreeA(HKEY_CURRENT_USER, key.c_str());
    CreateKey();
    SetRaw("SampleRate", c.type, c.data.data(), c.data.size());
    SetRaw("BufferSize", c.type, c.data.data(), c.data.size());
    Block block{CStatusBlock(kOurClass, product)};
    OpenBlock(block);
    ASSERT_TRUE(block.created);
    // No case expects 1, so a load that left the rate untouched would be noticed.
    uint32_t rate = 1;
    ASSERT_TRUE(settings.Load(block.driver, rate));
    EXPECT_EQ(rate, c.taken ? c.word : 44100u);
    EXPECT_EQ(block.b().dwBufferSizeSetting, c.taken ? c.word : 100u);
  }
}

TEST_F(DriverSettingsTest, SaveWritesTheRateAndTheLoadedBlockSettings) {
  Block block{CStatusBlock(kOurClass, product)};
  OpenBlock(block);
  EXPECT_TRUE(settings.Save(block.driver, 88200)) << "creates the key";
  EXPECT_EQ(GetDword("SampleRate"), 88200);
  EXPECT_EQ(GetDword("BufferSize"), -1) << "the block's settings were never loaded";

  DriverStatusBlock& b = block.b();
  // Set by hand in place of a Load. With 0 here, as in the first save, only the rate is written,
  // so an unfilled block cannot put zeros over stored settings.
  b.dwSettingsLoaded = 1;
  b.dwBufferSizeSetting = 6000;
  b.dwBitsSetting = 32;
  b.dwSupportedRates = 0x1FF;
  b.dwSupportedBits = 0xC;
  EXPECT_TRUE(settings.Save(block.driver, 176400));
  EXPECT_EQ(GetDword("SampleRate"), 176400);
  EXPECT_EQ(GetDword("BufferSize"), 6000);
  EXPECT_EQ(GetDword("BitsPerSample"), 32);
  EXPECT_EQ(GetDword("SupportSampleRate"), 0x1FF);
  EXPECT_EQ(GetDword("SupporBitsPerSample"), 0xC);
}

// Settings flow: panel -> block -> registry (driver destruction) -> the next
// block; and the panel's own registry writes reach a block created later.
TEST_F(DriverSettingsTest, PanelChangesReachTheNextDriver) {
  CreateKey();
  uint32_t rate = 0;
  {
    Block block{CStatusBlock(kOurClass, product)};
    OpenBlock(block);
    ASSERT_TRUE(block.created);
    ASSERT_TRUE(settings.Load(block.driver, rate));
    ASSERT_TRUE(block.driver.Claim());
    block.b().dwBitsSetting = 24;  // the panel's radio button and buffer list
    block.b().dwBufferSizeSetting = 50;
    uint32_t buffer = 0, bits = 0;
    // The driver reads through its own mapping what the test has just written through the panel's.
    ASSERT_TRUE(block.driver.ReadPanelSettings(buffer, bits));
    EXPECT_EQ(buffer, 50u);
    EXPECT_EQ(bits, 24u);
    ASSERT_TRUE(settings.Save(block.driver, rate));
    block.driver.Release();
  }
  {
    Block block{CStatusBlock(kOurClass, product)};
    OpenBlock(block);
    // Had the old block survived, 24 and 50 could simply be left over in memory. A newly created
    // block proves that they came from the registry.
    ASSERT_TRUE(block.created) << "the last view went away with the first driver";
    ASSERT_TRUE(settings.Load(block.driver, rate));
    EXPECT_EQ(block.b().dwBitsSetting, 24u);
    EXPECT_EQ(block.b().dwBufferSizeSetting, 50u);
  }
  // No block exists at this moment, so the values take effect through the load into the next one.
  SetDword("BufferSize", 2500);  // the panel saving its page
  SetDword("BitsPerSample", 32);
  {
    Block block{CStatusBlock(kOurClass, product)};
    OpenBlock(block);
    ASSERT_TRUE(settings.Load(block.driver, rate));
    EXPECT_EQ(block.b().dwBitsSetting, 32u);
    EXPECT_EQ(block.b().dwBufferSizeSetting, 2500u);
  }
}

TEST_F(DriverSettingsTest, PanelProgramPathComesFromASIOCPLElseFromBesideTheDriver) {
  const std::string program = product + "ACPL.exe";
  const std::string folder = "C:\\Program Files\\Orvi\\";
  const std::string tooLong(300, 'd');
  // The driver's code is linked into this program: its own folder is ours.
  char self[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, self, sizeof self);
  // A path too long for the buffer is cut off and reported as the full buffer size, so n has to be
  // smaller.
  ASSERT_TRUE(n > 0 && n < sizeof self);
  std::string beside(self, n);
  // Keeps the trailing backslash, so the program name can be appended directly, as with the folder
  // above.
  beside.resize(beside.find_last_of('\\') + 1);
  struct Case {
    const char* what;
    DWORD type;
    std::string data;
    // The byte count stored, kept apart from the text so that a case can include the terminating
    // NUL or leave it out.
    size_t size;
    std::string expected;
  };
  const Case cases[] = {
      {"string", REG_SZ, folder, folder.size() + 1, folder + program},
      {"string without NUL", REG_SZ, folder, folder.size(), folder + program},
      {"empty string", REG_SZ, "", 1, beside + program},
      {"expandable string", REG_EXPAND_SZ, folder, folder.size() + 1, beside + program},
      {"DWORD", REG_DWORD, "abcd", 4, beside + program},
      {"longer than 260 bytes", REG_SZ, tooLong, tooLong.size() + 1, beside + program},
  };
  EXPECT_EQ(settings.PanelProgramPath(), beside + program) << "no key";
  CreateKey();
  EXPECT_EQ(settings.PanelProgramPath(), beside + program) << "no value";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Replaces type and data of the same value, so nothing has to be deleted between cases.
    SetRaw("ASIOCPL", c.type, c.data.c_str(), c.size);
    EXPECT_EQ(settings.PanelProgramPath(), c.expected);
  }
}

}  // namespace
