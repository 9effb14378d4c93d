// The ASIO page and the main dialog's ASIO summary against a status block
// written the way the driver (or a stranger) writes it: the block the page
// creates on a first start, the settings it loads and saves, what it shows for
// each state and stream, what its controls write, and the driver's requests
// taken by the one-second poll.
#include <windows.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "status_block/layout.h"
#include "panel/framework/controls.h"
#include "panel/model/messages.h"
#include "panel/model/product.h"
#include "panel/views/dialog_tables.h"
#include "platform/mapped_view.h"
#include "platform/registry_key.h"
#include "platform/unique_handle.h"
#include "sim/lab_state.h"
#include "tests/panel/panel_harness.h"

namespace {

using namespace orvi::panel;
using orvi::DriverStatusBlock;
using orvi::RegistryKey;
using orvi::test::PanelHarness;
using orvi::test::WaitUntil;
namespace ui = orvi::ui;

// The block as the driver side sees it: opened by name, or made first, the
// way the driver makes it when it starts before the panel.
class DriverSide {
 public:
  void Open() { Map(OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, Product::StatusBlockName().c_str())); }
  void Create() {
    Map(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, orvi::kStatusBlockSize,
                           Product::StatusBlockName().c_str()));
  }
  DriverStatusBlock* operator->() const { return get(); }
  DriverStatusBlock* get() const { return m_view.as<DriverStatusBlock>(); }

 private:
  void Map(HANDLE mapping) {
    m_view.reset();
    m_map.reset(mapping);
    if (m_map) m_view.reset(MapViewOfFile(m_map.get(), FILE_MAP_ALL_ACCESS, 0, 0, 0));
  }

  orvi::UniqueHandle m_map;
  orvi::MappedView m_view;
};

class AsioPageTest : public orvi::test::PanelTest {
 protected:
  void SetUp() override {
    PanelTest::SetUp();
    PanelHarness::SetSwitch("PlayRecPP", 1);
  }
  static void WriteSetting(const char* name, const void* data, DWORD size, DWORD type = REG_DWORD) {
    RegistryKey key = RegistryKey::Create(HKEY_CURRENT_USER, ("Software\\ASIO\\" + Product::Id()).c_str(), KEY_ALL_ACCESS);
    RegSetValueExA(key.get(), name, 0, type, static_cast<const BYTE*>(data), size);
  }
  static bool ReadSetting(const char* name, DWORD* value) {
    DWORD size = sizeof *value;
    return RegGetValueA(HKEY_CURRENT_USER, ("Software\\ASIO\\" + Product::Id()).c_str(), name, RRF_RT_REG_DWORD,
                        nullptr, value, &size) == ERROR_SUCCESS;
  }
  // The ASIO page's window, and its controls read back.
  HWND Page() { return panel.PageWindow(&CNimboACPLDlg::m_pPageAsio); }
  std::string PageText(int id) { return ui::GetText(Page(), id); }
  bool PageShown(int id) { return ui::IsShown(Page(), id); }

};

TEST_F(AsioPageTest, AFirstStartCreatesTheBlockWithTheDefaults) {
  ASSERT_TRUE(panel.Start());
  DriverSide driver;
  driver.Open();
  ASSERT_NE(driver.get(), nullptr) << "the page created the block";
  EXPECT_EQ(driver->dwMagic, orvi::kStatusBlockMagic);
  EXPECT_EQ(driver->dwSettingsLoaded, 1u);
  EXPECT_EQ(driver->dwBufferSizeSetting, 100u);
  EXPECT_EQ(driver->dwBitsSetting, 16u);
  EXPECT_EQ(driver->dwSupportedRates, 2u);
  EXPECT_EQ(driver->dwSupportedBits, 2u);
  EXPECT_EQ(driver->dwChanged, 0u) << "loading is no change of the driver's";
  // The summary beside the Playback page.
  EXPECT_EQ(panel.Text(IDC_ASIO_STATE), "UNLOAD");
  EXPECT_EQ(panel.Text(IDC_ASIO_PREFERRED), "16 bits");
  EXPECT_EQ(panel.Text(IDC_ASIO_BUFFER), "10 ms ");
  panel.OnUi([&] { EXPECT_EQ(panel.Dialog().m_pPageAsio, nullptr) << "no page without a tab"; });
  panel.Command(IDC_ASIO_BUTTON);
  EXPECT_EQ(PageText(IDC_ASIO_PAGE_STATE), "UNLOAD");
  EXPECT_EQ(PageText(IDC_ASIO_PAGE_DEVICE), "Not Available");
  EXPECT_TRUE(PageShown(IDC_ASIO_BITS_16));
  EXPECT_FALSE(PageShown(IDC_ASIO_BITS_24));
  EXPECT_FALSE(PageShown(IDC_ASIO_BITS_32));
  EXPECT_TRUE(ui::IsChecked(Page(), IDC_ASIO_BITS_16));
  EXPECT_EQ(ui::ComboCount(Page(), IDC_ASIO_BUFFER_LIST), 34);
  EXPECT_EQ(ui::ComboItemText(Page(), IDC_ASIO_BUFFER_LIST, ui::ComboSelection(Page(), IDC_ASIO_BUFFER_LIST)), "10");
}

TEST_F(AsioPageTest, SettingsComeFromTheRegistryAndGoBackWhenTheUserChangesThem) {
  const DWORD buffer = 50, bits = 24, supportedBits = 0xE;
  WriteSetting("BufferSize", &buffer, sizeof buffer);
  WriteSetting("BitsPerSample", &bits, sizeof bits);
  WriteSetting("SupporBitsPerSample", &supportedBits, sizeof supportedBits);
  const char wrongSize[2] = {9, 9};  // not a 4-byte value: the default holds
  WriteSetting("SupportSampleRate", wrongSize, sizeof wrongSize, REG_BINARY);
  ASSERT_TRUE(panel.Start());
  DriverSide driver;
  driver.Open();
  ASSERT_NE(driver.get(), nullptr);
  EXPECT_EQ(driver->dwBufferSizeSetting, 50u);
  EXPECT_EQ(driver->dwBitsSetting, 24u);
  EXPECT_EQ(driver->dwSupportedBits, 0xEu);
  EXPECT_EQ(driver->dwSupportedRates, 2u);
  panel.Command(IDC_ASIO_BUTTON);  // the ASIO page gets a tab
  for (int id : {IDC_ASIO_BITS_16, IDC_ASIO_BITS_24, IDC_ASIO_BITS_32}) EXPECT_TRUE(PageShown(id)) << id;
  EXPECT_TRUE(ui::IsChecked(Page(), IDC_ASIO_BITS_24));
  EXPECT_EQ(ui::ComboItemText(Page(), IDC_ASIO_BUFFER_LIST, ui::ComboSelection(Page(), IDC_ASIO_BUFFER_LIST)), "5");

  // The user's choices reach the block at once.
  SendDlgItemMessageA(Page(), IDC_ASIO_BITS_32, BM_CLICK, 0, 0);
  EXPECT_EQ(driver->dwBitsSetting, 32u);
  ui::ComboSelect(Page(), IDC_ASIO_BUFFER_LIST, 33);
  SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(IDC_ASIO_BUFFER_LIST, CBN_SELCHANGE),
               reinterpret_cast<LPARAM>(GetDlgItem(Page(), IDC_ASIO_BUFFER_LIST)));
  EXPECT_EQ(driver->dwBufferSizeSetting, 6000u) << "600 ms in tenths";
  SendMessageA(Page(), WM_COMMAND, MAKEWPARAM(IDC_ASIO_RESET, BN_CLICKED), 0);
  EXPECT_EQ(driver->dwResetRequest, 1u);

  // A change is saved as it is made: the two settings the panel owns.
  DWORD saved = 0;
  ASSERT_TRUE(ReadSetting("BufferSize", &saved));
  EXPECT_EQ(saved, 6000u);
  ASSERT_TRUE(ReadSetting("BitsPerSample", &saved));
  EXPECT_EQ(saved, 32u);
  EXPECT_FALSE(ReadSetting("SupportSampleRate", &saved)) << "the panel writes only its own two";
}

// A page that only showed the block saves nothing: not the hidden page beside
// the Playback page, not the listed one, not at the panel's end; the values
// the driver or another panel put in the block meanwhile are theirs to save.
TEST_F(AsioPageTest, APageTheUserDidNotChangeSavesNothing) {
  ASSERT_TRUE(panel.Start());
  DriverSide driver;
  driver.Open();
  ASSERT_NE(driver.get(), nullptr);
  driver->dwBufferSizeSetting = 250;  // set elsewhere
  panel.Command(IDC_ASIO_BUTTON);
  // Choosing what is already chosen is no change either.
  SendDlgItemMessageA(Page(), IDC_ASIO_BITS_16, BM_CLICK, 0, 0);
  panel.Command(IDC_PLAYBACK_BUTTON);
  ASSERT_TRUE(panel.Stop());
  DWORD saved = 0;
  EXPECT_FALSE(ReadSetting("BufferSize", &saved)) << saved;
  EXPECT_FALSE(ReadSetting("BitsPerSample", &saved)) << saved;
}

// A remote controller's change is the user's, made in the Playback layout,
// where no ASIO page is built: it is saved at the end.
TEST_F(AsioPageTest, ARemoteChangeIsSavedAtTheEnd) {
  ASSERT_TRUE(panel.Start());
  panel.OnUi([&] {
    EXPECT_EQ(panel.Dialog().m_pPageAsio, nullptr);
    EXPECT_FALSE(panel.Model().SetAsioSettings(20, 24)) << "24 bits are not offered here";
    EXPECT_EQ(panel.Model().AsioBlock()->dwBufferSizeSetting, 100u) << "both or neither";
    EXPECT_FALSE(panel.Model().SetAsioSettings(21, 16)) << "21 ms is not listed";
    EXPECT_TRUE(panel.Model().SetAsioSettings(20, 16));
  });
  ASSERT_TRUE(panel.Stop());
  DWORD saved = 0;
  ASSERT_TRUE(ReadSetting("BufferSize", &saved));
  EXPECT_EQ(saved, 200u);
  ASSERT_TRUE(ReadSetting("BitsPerSample", &saved));
  EXPECT_EQ(saved, 16u);
}

struct BlockCase {
  const char* name;
  uint32_t state, bitsSetting, bufferSetting, rate, bits, bufferSize, dsd, dsd128, dsd256;
  const char* deviceName;
  // What the page and the summary show.
  const char* pageState;
  const char* pageDevice;
  const char* pageFormat;  // null: hidden
  const char* pageStream;  // null: hidden
  const char* preferred;
  const char* bufferLabel;
  const char* summaryFormat;  // 1062; null: hidden
  const char* streamLabel;    // 1058
  uint32_t bitsAfter;         // dwBitsSetting once shown
};

class AsioBlockTest : public AsioPageTest, public testing::WithParamInterface<BlockCase> {};

TEST_P(AsioBlockTest, ThePageAndTheSummaryShowTheBlock) {
  const BlockCase& c = GetParam();
  DriverSide driver;
  driver.Create();
  ASSERT_NE(driver.get(), nullptr);
  std::memset(driver.get(), 0, orvi::kStatusBlockSize);
  driver->dwMagic = orvi::kStatusBlockMagic;
  driver->dwSettingsLoaded = 1;
  driver->dwSupportedBits = 0xE;
  driver->dwState = c.state;
  driver->dwBitsSetting = c.bitsSetting;
  driver->dwBufferSizeSetting = c.bufferSetting;
  driver->dwSampleRate = c.rate;
  driver->dwBitsPerSample = c.bits;
  driver->dwBufferSize = c.bufferSize;
  driver->dwDsdStream = c.dsd;
  driver->dwDsd128 = c.dsd128;
  driver->dwDsd256 = c.dsd256;
  // Written without a terminator when it fills the field.
  std::memset(driver->szDeviceName, 0, sizeof driver->szDeviceName);
  std::memcpy(driver->szDeviceName, c.deviceName, std::min(strlen(c.deviceName), sizeof driver->szDeviceName));
  ASSERT_TRUE(panel.Start());
  panel.Tick();  // the first tick refreshes
  // The summary beside the Playback page.
  EXPECT_EQ(panel.Text(IDC_ASIO_STATE), c.pageState);
  EXPECT_EQ(panel.Text(IDC_ASIO_PREFERRED), c.preferred);
  EXPECT_EQ(panel.Text(IDC_ASIO_BUFFER), c.bufferLabel);
  EXPECT_EQ(panel.Visible(IDC_ASIO_FORMAT), c.summaryFormat != nullptr);
  EXPECT_EQ(panel.Visible(IDC_ASIO_STREAM_LABEL), c.summaryFormat != nullptr);
  if (c.summaryFormat) {
    EXPECT_EQ(panel.Text(IDC_ASIO_FORMAT), c.summaryFormat);
    EXPECT_EQ(panel.Text(IDC_ASIO_STREAM_LABEL), c.streamLabel);
    panel.OnUi([&] {
      const PanelState& s = panel.Model().State();
      EXPECT_TRUE(s.asioRunning);
      EXPECT_STREQ(s.asioFormat, c.summaryFormat);
      EXPECT_EQ(s.asioRate, static_cast<int>(c.rate));
    });
  }
  // The page, in the layout that gives it a tab.
  panel.Command(IDC_ASIO_BUTTON);
  EXPECT_EQ(PageText(IDC_ASIO_PAGE_STATE), c.pageState);
  EXPECT_EQ(PageText(IDC_ASIO_PAGE_DEVICE), c.pageDevice);
  EXPECT_EQ(PageShown(IDC_ASIO_PAGE_FORMAT), c.pageFormat != nullptr);
  if (c.pageFormat) {
    EXPECT_EQ(PageText(IDC_ASIO_PAGE_FORMAT), c.pageFormat);
  }
  EXPECT_EQ(PageShown(IDC_ASIO_PAGE_STREAM), c.pageStream != nullptr);
  if (c.pageStream) {
    EXPECT_EQ(PageText(IDC_ASIO_PAGE_STREAM), c.pageStream);
  }
  EXPECT_EQ(driver->dwBitsSetting, c.bitsAfter);
}

const std::string kLongName(300, 'N');
const std::string kShownLongName(255, 'N');

using orvi::kDriverInitialized;
using orvi::kDriverLoaded;
using orvi::kDriverPrepared;
using orvi::kDriverRunning;

INSTANTIATE_TEST_SUITE_P(
    Cases, AsioBlockTest,
    testing::Values(
        BlockCase{"Loaded", kDriverLoaded, 16, 100, 0, 0, 0, 0, 0, 0, "Orvi Q-7x", "LOADED", "Not Available",
                  nullptr, nullptr, "16 bits", "10 ms ", nullptr, "", 16},
        BlockCase{"Initialized", kDriverInitialized, 24, 105, 44100, 24, 441, 0, 0, 0, "Orvi Q-7x", "INITIALIZED",
                  "Orvi Q-7x", nullptr, nullptr, "24 bits", "10 ms ", nullptr, "", 24},
        BlockCase{"RunningPcm", kDriverRunning, 24, 100, 48000, 24, 480, 0, 0, 0, "Orvi Q-7x", "RUNNING", "Orvi Q-7x",
                  "2 Channels, 24 bits, 48000 Hz, Buffer 10.0 ms", "PCM stream", "24 bits", "10 ms ", "PCM",
                  "48.0 k / 24 bits ", 24},
        BlockCase{"RunningDsd64", kDriverRunning, 32, 100, 88200, 32, 882, 1, 0, 0, "Orvi Q-7x", "RUNNING",
                  "Orvi Q-7x", "2 Channels, 32 bits, 88200 Hz, Buffer 10.0 ms", "DSD64 stream", "32 bits", "10 ms ",
                  "DSD64", "2.8224 m ", 32},
        BlockCase{"RunningDsd128", kDriverRunning, 32, 50, 176400, 32, 882, 1, 1, 0, "Orvi Q-7x", "RUNNING",
                  "Orvi Q-7x", "2 Channels, 32 bits, 176400 Hz, Buffer 5.0 ms", "DSD128 stream", "32 bits", "5 ms ",
                  "DSD128", "5.6448 m", 32},
        BlockCase{"RunningDsd256", kDriverRunning, 32, 20, 352800, 32, 882, 1, 0, 1, "Orvi Q-7x", "RUNNING",
                  "Orvi Q-7x", "2 Channels, 32 bits, 352800 Hz, Buffer 2.5 ms", "DSD256 stream", "32 bits", "2 ms ",
                  "DSD256", "11.2896 m  ", 32},
        // Written by a stranger: odd bits, a state past RUNNING, a name that fills its field, a rate of 0.
        BlockCase{"OddBitsAreSixteen", kDriverPrepared, 20, 25, 0, 0, 0, 0, 0, 0, "Orvi Q-7x", "PREPARED",
                  "Orvi Q-7x", nullptr, nullptr, "16 bits", "2 ms ", nullptr, "", 16},
        BlockCase{"StatePastRunning", kDriverRunning + 1, 16, 100, 0, 0, 0, 0, 0, 0, "x", "UNLOAD", "Not Available",
                  nullptr, nullptr, "16 bits", "10 ms ", nullptr, "", 16},
        BlockCase{"NameWithoutTerminator", kDriverInitialized, 16, 100, 0, 0, 0, 0, 0, 0, kLongName.c_str(),
                  "INITIALIZED", kShownLongName.c_str(), nullptr, nullptr, "16 bits", "10 ms ", nullptr, "", 16},
        BlockCase{"RunningAtRateZero", kDriverRunning, 16, 100, 0, 16, 480, 0, 0, 0, "Orvi Q-7x", "RUNNING",
                  "Orvi Q-7x", "2 Channels, 16 bits, 0 Hz, Buffer 0.0 ms", "PCM stream", "16 bits", "10 ms ", "PCM",
                  "0.0 k / 16 bits ", 16}),
    [](const testing::TestParamInfo<BlockCase>& i) { return std::string(i.param.name); });

TEST_F(AsioPageTest, ABlockWithoutTheMagicIsNeverShown) {
  DriverSide stranger;
  stranger.Create();
  ASSERT_NE(stranger.get(), nullptr);
  std::memset(stranger.get(), 0xFF, orvi::kStatusBlockSize);  // every state and flag out of range
  ASSERT_TRUE(panel.Start());
  panel.Command(IDC_ASIO_BUTTON);
  panel.Tick();
  EXPECT_EQ(PageText(IDC_ASIO_PAGE_STATE), "LOADED") << "the template text stays";
  EXPECT_EQ(panel.Text(IDC_ASIO_STATE), "");
  // Its change flag is still taken as a request, as the driver's would be:
  // the window comes up, and shows nothing of the block.
  EXPECT_EQ(stranger->dwChanged, 0u);
  EXPECT_EQ(stranger->dwShowPanel, 0u);
  EXPECT_EQ(PageText(IDC_ASIO_PAGE_STATE), "LOADED");
  panel.OnUi([&] { EXPECT_FALSE(panel.Model().Offers().asio); });
}

TEST_F(AsioPageTest, TheDriversRequestsAreTakenByThePoll) {
  ASSERT_TRUE(panel.Start());
  panel.Command(IDC_ASIO_BUTTON);
  DriverSide driver;
  driver.Open();
  ASSERT_NE(driver.get(), nullptr);

  // A change alone refreshes.
  driver->dwState = orvi::kDriverInitialized;
  std::strcpy(driver->szDeviceName, "Orvi Q-7x");
  driver->dwChanged = 1;
  panel.Tick();
  EXPECT_EQ(driver->dwChanged, 0u);
  EXPECT_EQ(PageText(IDC_ASIO_PAGE_STATE), "INITIALIZED");

  // The show request waits for a change; then the hidden window comes up on the ASIO tab.
  panel.Command(IDOK);
  ASSERT_FALSE(IsWindowVisible(panel.Window()));
  driver->dwShowPanel = 1;
  panel.Tick();
  EXPECT_FALSE(IsWindowVisible(panel.Window())) << "a show request without a change waits";
  EXPECT_EQ(driver->dwShowPanel, 1u);
  driver->dwChanged = 1;
  panel.Tick();
  EXPECT_TRUE(IsWindowVisible(panel.Window()));
  EXPECT_EQ(driver->dwShowPanel, 0u);
  EXPECT_EQ(driver->dwChanged, 0u);
  panel.OnUi([&] {
    CNimboACPLDlg& d = panel.Dialog();
    EXPECT_EQ(d.m_nCurTab, d.m_nAsioTab);
    EXPECT_TRUE(IsWindowVisible(d.m_pPageAsio->GetSafeHwnd()));
  });
  EXPECT_EQ(ui::TabSelection(panel.Window(), IDC_TAB_ASIO), 1) << "Record, then ASIO";

  PanelOffers offers;
  panel.OnUi([&] { offers = panel.Model().Offers(); });
  ASSERT_TRUE(offers.asio);
  EXPECT_EQ(offers.asioBufferMs.size(), 34u) << "2 to 10 ms, ..., 500 and 600 ms";
  EXPECT_EQ(offers.asioBufferMs.back(), 600);
  EXPECT_EQ(offers.asioBits, std::vector<int32_t>{16});
}

}  // namespace
