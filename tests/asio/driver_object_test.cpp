// The driver object as a host meets it: discovery, init, the answers of IASIO,
// rates, the status block it publishes and the settings it keeps.
#include "asio/driver_object.h"

#include <windows.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/panel_title.h"
#include "status_block/layout.h"
#include "ks/ks_aud_filter.h"
#include "platform/mapped_view.h"
#include "platform/registry_key.h"
#include "sim/device_model.h"
#include "sim/pin_instance.h"
#include "sim/lab_state.h"
#include "tests/asio/driver_fixture.h"
#include "tests/support/peer_process.h"
#include "tests/support/wait_for.h"

namespace orvi {
namespace {

using namespace test;

// --- device paths and depths ---

TEST(DevicePathTest, AcceptsOnlyListedDevicesWithAnInterfaceNumber) {
  // The id digits are matched in either letter case. The product field is compared for accepted
  // paths alone, so the 0 in the refused rows is a filler and not a claim about what the function
  // leaves there.
  const struct {
    const char* path;
    bool accepted;
    USHORT product;
  } cases[] = {
      {R"(\\?\usb#vid_3f57&pid_7171&mi_01#8&1a2b&0&0001#{guid}\global)", true, 0x7171},
      {R"(\\?\USB#VID_3F57&PID_7170&MI_00#x)", true, 0x7170},
      {R"(\\?\usb#vid_3f57&pid_7171#8&1a2b&0&0001#{guid}\global)", false, 0},  // no MI_
      {R"(\\?\usb#vid_3f57&pid_7172&mi_01#x)", false, 0},                      // product not listed
      {R"(\\?\usb#vid_1234&pid_7171&mi_01#x)", false, 0},                      // vendor not listed
      {R"(\\?\usb#vid_3f5&pid_7171&mi_01#x)", false, 0},                       // three digits
      {R"(\\?\usb#vid_3f57&pid_71)", false, 0},                                // ends early
      {R"(\\?\usb#pid_7171&mi_01#x)", false, 0},                               // no VID_
      {"", false, 0},
      {nullptr, false, 0},
  };
  for (const auto& c : cases) {
    // Both ids start at 0 for each path, so that values left by an accepted row cannot pass the
    // checks of the next one.
    USHORT vid = 0;
    USHORT pid = 0;
    EXPECT_EQ(MatchDevicePath(c.path, &vid, &pid), c.accepted) << (c.path ? c.path : "(null)");
    if (c.accepted) {
      EXPECT_EQ(vid, 0x3F57);
      EXPECT_EQ(pid, c.product);
    }
  }
}

TEST(DevicePathTest, HighestDepthOfAMask) {
  // The highest set bit decides and lower ones do not matter: bit n stands for 8 * (n + 1) bits.
  // Mask 6 is 0b110, its highest bit is bit 2, hence 24. Mask 0 has no depth and gives 0.
  const std::pair<uint8_t, uint32_t> cases[] = {{0, 0},   {1, 8},   {2, 16},  {3, 16},  {4, 24},
                                                {6, 24},  {7, 24},  {8, 32},  {14, 32}, {15, 32}};
  for (auto [mask, bits] : cases) EXPECT_EQ(HighestDepth(mask), bits) << int{mask};
}

// --- discovery ---

// Whether the driver's mode reports reach the device's HID interface, which it
// finds by the vendor and product ids of the filter it took: disposeBuffers
// switches all three DSD modes off.
bool ReachesTheDevicesHid(CAsioSample* d) {
  // The whole log is counted, so a report from elsewhere between the two counts would spoil the
  // result. The call is not a mere query: it really disposes the buffers.
  const size_t before = sim::Lab::HidReports().size();
  // The left side of && runs first, so the second count is taken after disposeBuffers has sent its
  // reports.
  return d->disposeBuffers() == ASE_OK && sim::Lab::HidReports().size() == before + 3;
}

// The path of the device's KS render filter, as filter enumeration finds it.
std::string RenderFilterPath() {
  const std::shared_ptr<sim::DeviceModel> model = sim::DeviceModel::Current();
  // An empty path stands for both failures, no device plugged and no render filter in its tree.
  if (!model) return {};
  for (const sim::DeviceInterface& i : model->Tree().interfaces) {
    if (i.kind == sim::InterfaceKind::kKsFilter && IsEqualGUID(i.category, KSCATEGORY_RENDER)) return i.path;
  }
  return {};
}

// What the default profile is expected to offer. 8 bits, which HighestDepth also knows, is not
// among them.
constexpr uint32_t kAllDepths = kSupportedBits16 | kSupportedBits24 | kSupportedBits32;

// Creation and init publish in two steps: creation claims the block and writes state, owner and
// name, while the supported depths are checked after init. The checks must stay on their side of
// the init call.
TEST_F(DriverTest, DiscoveryFindsTheDeviceAndClaimsTheBlock) {
  Plug();
  Driver d = Create();
  ASSERT_TRUE(d);
  char name[40];
  // Filled with a letter so that the string comparison also proves the driver wrote the
  // terminating zero itself.
  std::memset(name, 'x', sizeof name);
  d->getDriverName(name);
  EXPECT_STREQ(name, product.c_str()) << "a filter without a friendly name goes by the product identifier";

  PanelView panel = Panel();
  ASSERT_TRUE(panel.view);
  EXPECT_EQ(panel.b().dwState, kDriverLoaded);
  EXPECT_TRUE(OwnerIs(panel.b(), clsid));
  EXPECT_STREQ(panel.b().szDeviceName, product.c_str());
  // The null pointers do not matter here: the missing init is answered before they could.
  EXPECT_EQ(d->getChannels(nullptr, nullptr), ASE_NotPresent) << "nothing to report before init";
  ASSERT_EQ(d->init(nullptr), ASIOTrue);
  EXPECT_EQ(panel.b().dwSupportedBits, kAllDepths);
  EXPECT_TRUE(ReachesTheDevicesHid(d.get())) << "the device's vendor and product ids";
}

TEST_F(DriverTest, DiscoveryByProfile) {
  const struct {
    const char* profile;
    HRESULT result;
    // The depths both directions take. Render 16 to 32 with capture 24 alone leaves 24; render 8
    // with capture 16 to 32 leaves nothing, and then creation itself fails. The mask of a failing
    // row is not compared.
    uint32_t mask;  // dwSupportedBits
  } cases[] = {
      {R"({"usb": {"product": "0x7170"}})", S_OK, kAllDepths},
      {R"({"usb": {"vendor": "0x1234"}})", E_FAIL, 0},
      {R"({"usb": {"product": "0x7172"}})", E_FAIL, 0},
      {R"({"filter": {"pins": [
          {"communication": "sink", "dataflow": "in", "ranges": [{"bits": [16, 24]}]},
          {"communication": "sink", "dataflow": "out", "ranges": [{"bits": [16, 24]}]}]}})",
       S_OK, kSupportedBits16 | kSupportedBits24},
      // The capture pin must take a depth as well.
      {R"({"filter": {"pins": [
          {"communication": "sink", "dataflow": "in", "ranges": [{"bits": [16, 32]}]},
          {"communication": "sink", "dataflow": "out", "ranges": [{"bits": [24, 24]}]}]}})",
       S_OK, kSupportedBits24},
      {R"({"filter": {"pins": [
          {"communication": "sink", "dataflow": "in", "ranges": [{"bits": [8, 8]}]},
          {"communication": "sink", "dataflow": "out", "ranges": [{"bits": [16, 32]}]}]}})",
       E_FAIL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    Plug(c.profile);
    Driver d;
    EXPECT_EQ(Create(d, clsid), c.result);
    // A failed creation leaves the pointer empty, so the rows expecting E_FAIL end here.
    if (d) {
      ASSERT_EQ(d->init(nullptr), ASIOTrue);
      EXPECT_EQ(Panel().b().dwSupportedBits, c.mask);
      EXPECT_TRUE(ReachesTheDevicesHid(d.get())) << "the device's vendor and product ids";
    }
    // The object goes first, while the device it was created on is still plugged. The next row
    // then plugs its own profile under the same product and class.
    d.reset();
    sim::Lab::Reset();
  }
}

TEST_F(DriverTest, NoDeviceFailsAndLeavesTheBlockUnowned) {
  // Nothing is plugged in this test. Creation gets as far as opening the block, finds no filter
  // and fails, and the block must then read as if no driver were loaded.
  Driver d;
  EXPECT_EQ(Create(d, clsid), E_FAIL);
  PanelView panel = Panel();
  ASSERT_TRUE(panel.view) << "the block stays for the process";
  EXPECT_EQ(panel.b().dwState, kDriverUnload);
  // An owner of all zeros means that no driver class holds the claim, so another one can take it.
  EXPECT_TRUE(OwnerIs(panel.b(), GUID{}));
}

// --- init and its choices ---

TEST_F(DriverTest, FirstInitPicksTheLowestRateAndHighestDepthAndPublishes) {
  // No setting is written before init, so the values below are the driver's own choices, not ones
  // read from a key.
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  // Starting at -1 makes a value the driver did not write show up as a failure.
  long in = -1;
  long out = -1;
  EXPECT_EQ(d->getChannels(&in, &out), ASE_OK);
  EXPECT_EQ(in, 2);
  EXPECT_EQ(out, 2);
  ASIOSampleRate rate = 0;
  EXPECT_EQ(d->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 32000.0) << "no settings key: the lowest rate both directions carry";
  EXPECT_EQ(HostSampleBits(d.get()), 32u);
  EXPECT_EQ(d->getDriverVersion(), 2);

  PanelView panel = Panel();
  const DriverStatusBlock& b = panel.b();
  EXPECT_EQ(b.dwState, kDriverInitialized);
  EXPECT_EQ(b.dwSupportedBits, kAllDepths);
  // Nine bits, one for each rate from 32000 to 384000 Hz, the lowest rate in bit 0.
  EXPECT_EQ(b.dwSupportedRates, 0x1FFu);
  EXPECT_EQ(b.dwSampleRate, 32000u);
  EXPECT_EQ(b.dwBitsPerSample, 32u);
  // The block holds the buffer length in tenths of a millisecond: 100 is 10 ms, which is 320
  // frames at 32000 Hz.
  EXPECT_EQ(b.dwBufferSize, 100u);
}

TEST_F(DriverTest, BufferSizesAndLatenciesFollowTheRate) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  const struct {
    double rate;
    // For PCM the granule is the rate divided by 1000, cut to a whole number; the minimum is 2
    // granules, the preferred size 10 and the maximum 600. At 44100 Hz that is 44, 88, 440 and
    // 26400. For DSD the length is cut to a multiple of 32 samples: 2 ms at 2822400 Hz is 5644.8
    // samples, which becomes 176 * 32 = 5632.
    long min, max, preferred, granularity, input, output;
  } cases[] = {
      {48000, 96, 28800, 480, 48, 480, 480},
      // 44 frames to the millisecond: every size a whole number of granules.
      {44100, 88, 26400, 440, 44, 440, 440},
      {384000, 768, 230400, 3840, 384, 3840, 3840},
      // DSD: latencies in DSD samples, the unit of the host's buffer size (not
      // in frames of the 88200 Hz carrier); 2 ms to 100 ms in containers of 32.
      {2822400, 5632, 282240, 28224, 32, 28224, 28224},
      {5644800, 11264, 564480, 56448, 32, 56448, 56448},
      {11289600, 22560, 1128960, 112896, 32, 112896, 112896},
  };
  // One object goes through every row, so this also covers the move from PCM to DSD and between
  // DSD rates without another init.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rate);
    ASSERT_EQ(d->setSampleRate(c.rate), ASE_OK);
    long v[4] = {-1, -1, -1, -1};
    EXPECT_EQ(d->getBufferSize(&v[0], &v[1], &v[2], &v[3]), ASE_OK);
    EXPECT_EQ(v[0], c.min);
    EXPECT_EQ(v[1], c.max);
    EXPECT_EQ(v[2], c.preferred);
    EXPECT_EQ(v[3], c.granularity);
    long in = -1;
    long out = -1;
    EXPECT_EQ(d->getLatencies(&in, &out), ASE_OK);
    EXPECT_EQ(in, c.input);
    EXPECT_EQ(out, c.output);
  }
  // The object is still at the last DSD rate here; a host may ask for any subset of the four
  // values.
  EXPECT_EQ(d->getBufferSize(nullptr, nullptr, nullptr, nullptr), ASE_OK) << "every pointer is optional";
}

TEST_F(DriverTest, SettingsFromTheRegistryShapeInit) {
  const struct {
    const char* profile;
    std::vector<std::pair<const char*, DWORD>> values;
    uint32_t rate, bits;
    // In frames, while publishedBufferSize is in tenths of a millisecond. A setting of 50 is 5 ms,
    // at 96 frames to the millisecond 480 frames. 90000 is held to 6000, which is 600 ms or 600 *
    // 44 = 26400 frames at 44100 Hz.
    long preferred;
    uint32_t publishedBufferSize;
  } cases[] = {
      {"{}", {{"SampleRate", 96000}, {"BitsPerSample", 24}, {"BufferSize", 50}}, 96000, 24, 480, 50},
      // A key without "BitsPerSample" means 16; without "SampleRate" 44100.
      {"{}", {{"BufferSize", 100}}, 44100, 16, 440, 100},
      // A depth the device lacks gives its highest.
      {kBits16And24, {{"BitsPerSample", 32}}, 44100, 24, 440, 100},
      // A rate outside the table is forgotten: the lowest usable one instead.
      {"{}", {{"SampleRate", 22050}}, 32000, 16, 320, 100},
      // A buffer size beyond what the panel offers is held to the longest.
      {"{}", {{"BufferSize", 90000}}, 44100, 16, 26400, 6000},
  };
  for (const auto& c : cases) {
    // The trace names the row by its first setting, so a row needs at least one value: front() of
    // an empty vector is undefined.
    SCOPED_TRACE(c.values.front().first);
    // The block is kept for the process and can carry settings from one object to the next. A new
    // product name gives each row a new block, so that the registry values decide.
    NewProduct();
    Plug(c.profile);
    // The values are in the key before the object exists, so that both its creation and its init
    // find them.
    for (auto [name, value] : c.values) WriteSetting(name, value);
    Driver d = CreateAndInit();
    ASSERT_TRUE(d);
    EXPECT_EQ(HostRate(d.get()), c.rate);
    EXPECT_EQ(HostSampleBits(d.get()), c.bits);
    long preferred = 0;
    EXPECT_EQ(d->getBufferSize(nullptr, nullptr, &preferred, nullptr), ASE_OK);
    EXPECT_EQ(preferred, c.preferred);
    PanelView panel = Panel();
    const DriverStatusBlock& b = panel.b();
    EXPECT_EQ(b.dwBufferSize, c.publishedBufferSize);
    EXPECT_EQ(b.dwSampleRate, c.rate);
    EXPECT_EQ(b.dwBitsPerSample, c.bits);
    // Destruction saves settings under the current product, so the object is gone before
    // NewProduct deletes that key in the next round.
    d.reset();
    sim::Lab::Reset();
  }
}

TEST_F(DriverTest, DestructionSavesTheRateAndTheBlockSettings) {
  Plug();
  WriteSetting("BufferSize", 100);
  {
    // The inner scope holds the one reference. Its end destroys the object, and that is what
    // writes the settings checked below.
    Driver d = CreateAndInit();
    ASSERT_TRUE(d);
    ASSERT_EQ(d->setSampleRate(192000), ASE_OK);
    // The temporary view lasts until the end of this statement, and the value stays in the shared
    // block after it. Destruction must save this field, 25 ms, and not the 100 that the key held
    // at init.
    Panel().b().dwBufferSizeSetting = 250;  // the panel's choice
  }
  DWORD rate = 0;
  DWORD buffer = 0;
  ASSERT_TRUE(ReadSetting("SampleRate", rate));
  EXPECT_EQ(rate, 192000u);
  ASSERT_TRUE(ReadSetting("BufferSize", buffer));
  EXPECT_EQ(buffer, 250u);
  // The block can still be opened after the object is gone; its state and owner show that the
  // claim was given up.
  PanelView panel = Panel();
  const DriverStatusBlock& b = panel.b();
  EXPECT_EQ(b.dwState, kDriverUnload);
  EXPECT_TRUE(OwnerIs(b, GUID{}));
}

TEST_F(DriverTest, PanelWritesArePickedUpAtTheNextInit) {
  Plug();
  WriteSetting("SampleRate", 48000);
  {
    Driver first = CreateAndInit();
    ASSERT_TRUE(first);
    // WriteSetting created the key without a depth, and that means 16 bits, not the highest depth
    // that a missing key gives.
    EXPECT_EQ(HostSampleBits(first.get()), 16u);
    // The panel changes buffer length and depth while the host runs.
    PanelView panel = Panel();
    DriverStatusBlock& b = panel.b();
    // The panel writes the setting fields. dwBufferSize and dwBitsPerSample are separate fields,
    // in which the driver publishes what is in force, so the running object keeps its values until
    // an init.
    b.dwBufferSizeSetting = 200;
    b.dwBitsSetting = 24;
    b.dwChanged = 1;
  }
  // The host loads the driver again in the same process: the block (kept for
  // the process) still holds the panel's settings.
  Driver second = CreateAndInit();
  ASSERT_TRUE(second);
  // The key never received a depth from this test, so 24 can only have come by way of the block.
  EXPECT_EQ(HostSampleBits(second.get()), 24u);
  long preferred = 0;
  EXPECT_EQ(second->getBufferSize(nullptr, nullptr, &preferred, nullptr), ASE_OK);
  EXPECT_EQ(preferred, 960) << "20 ms at 48000 Hz";
}

TEST_F(DriverTest, InitFailsWhenTheFilterCannotBeOpenedAndStaysLoaded) {
  Plug();
  Driver d = Create();
  ASSERT_TRUE(d);
  // The device goes between creation and init: the object already knows its filter but can no
  // longer open it.
  sim::Lab::Unplug();
  // init answers with an ASIOBool, so failure is ASIOFalse and not an ASE_ code.
  EXPECT_EQ(d->init(nullptr), ASIOFalse);
  EXPECT_EQ(Panel().b().dwState, kDriverLoaded);
  EXPECT_EQ(d->getChannels(nullptr, nullptr), ASE_NotPresent);
  EXPECT_EQ(d->canSampleRate(44100), ASE_NotPresent);
  // The missing init is reported even with a null pointer, as with getChannels above.
  EXPECT_EQ(d->getSampleRate(nullptr), ASE_NotPresent);
  // Both start at 7 to show that getLatencies writes zeros even when it fails, so a host that
  // ignores the error does not work with leftover values.
  long in = 7;
  long out = 7;
  EXPECT_EQ(d->getLatencies(&in, &out), ASE_NotPresent);
  EXPECT_EQ(in, 0);
  EXPECT_EQ(out, 0);
  // Back again, the same object initializes.
  Plug();
  // A failed init must leave the object usable: the same one succeeds once the device is back,
  // without being created again.
  EXPECT_EQ(d->init(nullptr), ASIOTrue);
  EXPECT_EQ(Panel().b().dwState, kDriverInitialized);
}

// --- rates ---

TEST_F(DriverTest, CanSampleRateAnswers) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  // PCM rates are compared after the fraction is cut off, so 44100.7 counts as 44100, while DSD
  // rates must match exactly and 2822400.5 is refused. Negative numbers, NaN and 1e300 do not fit
  // an unsigned integer, and converting them is undefined in C++, so they have to be refused on
  // the floating-point value.
  const std::pair<double, ASIOError> cases[] = {
      {32000, ASE_OK},         {44100, ASE_OK},          {44100.7, ASE_OK},  // truncated
      {384000, ASE_OK},        {22050, ASE_NotPresent},  {0, ASE_NotPresent},
      {-44100, ASE_NotPresent}, {NAN, ASE_NotPresent},   {1e300, ASE_NotPresent},
      {2822400, ASE_OK},       {5644800, ASE_OK},        {11289600, ASE_OK},
      {2822400.5, ASE_NotPresent},
  };
  for (auto [rate, result] : cases) EXPECT_EQ(d->canSampleRate(rate), result) << rate;
}

TEST_F(DriverTest, DsdRatesNeed32BitsAndAnOwnedBlock) {
  Plug(kBits16And24);
  {
    Driver d = CreateAndInit();
    ASSERT_TRUE(d);
    // ASE_NoClock tells a known DSD rate that cannot be used now from a rate the driver does not
    // know, which gives ASE_NotPresent. This device stops at 24 bits, and native DSD needs 32-bit
    // containers.
    EXPECT_EQ(d->canSampleRate(2822400), ASE_NoClock);
    EXPECT_EQ(d->setSampleRate(2822400), ASE_NoClock);
    EXPECT_EQ(d->canSampleRate(88200), ASE_OK);
  }
  sim::Lab::Reset();
  NewProduct();
  Plug();
  // Another driver class owns the block: ours cannot publish DSD.
  CStatusBlock stranger(NewClass(), product);
  // The stranger has to open and claim the block before the driver is created, since the first
  // claim wins. The driver still initializes and plays PCM, but it may not write owned fields.
  stranger.OpenOrCreate();
  ASSERT_TRUE(stranger.Claim());
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  // This device does offer 32 bits, so the foreign claim is the one reason left for the refusal.
  EXPECT_EQ(d->canSampleRate(2822400), ASE_NoClock);
  EXPECT_EQ(d->canSampleRate(96000), ASE_OK);
}

TEST_F(DriverTest, PlaybackOnlyDeviceOffersTheRatesOfItsRenderPin) {
  // With one render pin and no capture filter, the rates and channels come from the render side
  // alone; a missing direction must not empty the set of common rates.
  Plug(R"({"filter": {"capture_alias": "absent", "pins": [
      {"communication": "sink", "dataflow": "in", "ranges": [{"rates": [44100, 192000]}]}]}})");
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  long in = -1;
  long out = -1;
  EXPECT_EQ(d->getChannels(&in, &out), ASE_OK);
  // No inputs is a valid answer, so getChannels still returns ASE_OK.
  EXPECT_EQ(in, 0);
  EXPECT_EQ(out, 2);
  for (uint32_t rate : kRateTable) {
    // Both ends of the pin's range count as offered.
    const bool offered = rate >= 44100 && rate <= 192000;
    EXPECT_EQ(d->canSampleRate(rate), offered ? ASE_OK : ASE_NotPresent) << rate;
  }
  EXPECT_EQ(HostRate(d.get()), 44100.0) << "the lowest rate the render pin carries";
  // Bits 1 to 6 are the six rates from 44100 to 192000 Hz. Bit 0, 32000 Hz, and bits 7 and 8,
  // 352800 and 384000 Hz, lie outside the pin's range.
  EXPECT_EQ(Panel().b().dwSupportedRates, 0b001111110u);
}

TEST_F(DriverTest, SetSampleRateMovesDsdToItsCarrier) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  PanelView panel = Panel();
  // The reference looks into the mapped block, so later reads through it see what the driver has
  // written since. It is valid as long as panel lives.
  DriverStatusBlock& b = panel.b();
  ASSERT_EQ(d->setSampleRate(2822400), ASE_OK);
  // A 32-bit container holds 32 one-bit samples of a channel, so the carrier runs at 2822400 / 32
  // = 88200 frames a second. The block shows this rate, while getSampleRate gives the host the DSD
  // rate it asked for.
  EXPECT_EQ(b.dwSampleRate, 88200u) << "the carrier";
  ASIOSampleRate rate = 0;
  EXPECT_EQ(d->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 2822400.0);

  // The same carrier as PCM is still a change of the host's rate.
  b.dwChanged = 0;
  ASSERT_EQ(d->setSampleRate(88200), ASE_OK);
  // The block's rate is 88200 before and after this call. The flag must still be raised, so
  // comparing carrier rates would not be enough to detect the change.
  EXPECT_EQ(b.dwChanged, 1u);
  EXPECT_EQ(d->getSampleRate(&rate), ASE_OK);
  EXPECT_EQ(rate, 88200.0);

  // The current rate again changes nothing.
  b.dwChanged = 0;
  ASSERT_EQ(d->setSampleRate(88200), ASE_OK);
  EXPECT_EQ(b.dwChanged, 0u);
  // A refused rate leaves everything as it was.
  EXPECT_EQ(d->setSampleRate(22050), ASE_NotPresent);
  EXPECT_EQ(HostRate(d.get()), 88200.0);
  EXPECT_EQ(b.dwSampleRate, 88200u);
}

// --- channels and clocks ---

TEST_F(DriverTest, ChannelInfoNamesTypesAndGroups) {
  // Different widths for the two directions, so that an index checked against the wrong
  // direction's count shows: 2 is a valid output but not a valid input.
  Plug(R"({"filter": {"pins": [
      {"communication": "sink", "dataflow": "in", "ranges": [{"channels": 4}]},
      {"communication": "sink", "dataflow": "out", "ranges": [{"channels": 2}]}]}})");
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  const struct {
    long channel;
    bool input;
    ASIOError result;
    // Channel 0 is the left one and every later channel gets the right suffix, so outputs 1 to 3
    // share one name.
    const char* suffix;
    long group;
  } cases[] = {
      {0, false, ASE_OK, "_OUT_L", 0},          {1, false, ASE_OK, "_OUT_R", 0},
      {2, false, ASE_OK, "_OUT_R", 0},          {3, false, ASE_OK, "_OUT_R", 0},
      {0, true, ASE_OK, "_IN_L", 1},            {1, true, ASE_OK, "_IN_R", 1},
      {4, false, ASE_InvalidParameter, "", 0},  {2, true, ASE_InvalidParameter, "", 0},
      {-1, false, ASE_InvalidParameter, "", 0},
  };
  for (const auto& c : cases) {
    ASIOChannelInfo info{};
    info.channel = c.channel;
    info.isInput = c.input ? ASIOTrue : ASIOFalse;
    ASSERT_EQ(d->getChannelInfo(&info), c.result) << c.channel << (c.input ? " in" : " out");
    // A refused channel has no description to compare.
    if (c.result != ASE_OK) continue;
    EXPECT_EQ(std::string(info.name), product + c.suffix);
    EXPECT_EQ(info.channelGroup, c.group);
    EXPECT_EQ(info.type, ASIOSTInt32LSB);
    EXPECT_EQ(info.isActive, ASIOFalse) << "no buffers yet";
  }
  EXPECT_EQ(d->getChannelInfo(nullptr), ASE_InvalidParameter);
}

TEST_F(DriverTest, ChannelTypeFollowsTheDepthAndDsd) {
  Plug(kBits16And24);
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  ASIOChannelInfo info{};
  // The structure is zeroed, so isInput is ASIOFalse and this asks for output 1. The later calls
  // reuse it with the same channel.
  info.channel = 1;
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.type, ASIOSTInt24LSB);
  // Released before NewProduct deletes the old product's key, because destruction saves into that
  // key.
  d.reset();

  sim::Lab::Reset();
  NewProduct();
  Plug();
  // Starts at 16 bits so that the widening to 32 by DSD can be told from the device's default
  // depth.
  WriteSetting("BitsPerSample", 16);
  d = CreateAndInit();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.type, ASIOSTInt16LSB);
  ASSERT_EQ(d->setSampleRate(2822400), ASE_OK);
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(info.type, ASIOSTDSDInt8MSB1);
  EXPECT_EQ(std::string(info.name), product + "_OUT_R");
  EXPECT_EQ(Panel().b().dwBitsPerSample, 32u) << "DSD travels in 32-bit containers";
  // Back to PCM the containers stay 32 bits wide for this object.
  ASSERT_EQ(d->setSampleRate(88200), ASE_OK);
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  // The setting was 16 bits. A host that returns from DSD to PCM therefore has to ask for the
  // sample type again and not rely on the one it saw before.
  EXPECT_EQ(info.type, ASIOSTInt32LSB);
}

TEST_F(DriverTest, LongDeviceNamesAreCutForTheHost) {
  // 19 letters, at least one digit and 16 more letters make 36 characters or more, past the limit
  // whatever the process id. The name is replaced before anything is created under the old one.
  product = "OrviDrvTestLongName" + std::to_string(GetCurrentProcessId()) + "ABCDEFGHIJKLMNOP";
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  // Larger than the 32 bytes a host provides, so that a write past them lands in this array, where
  // the check can see it. 31 characters and the zero fill bytes 0 to 31, and name[32] is the first
  // one outside.
  char name[64];
  std::memset(name, 'x', sizeof name);
  d->getDriverName(name);
  EXPECT_EQ(std::strlen(name), 31u);
  EXPECT_EQ(name[32], 'x') << "nothing written past the host's 32 bytes";
  ASIOChannelInfo info{};
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);
  EXPECT_EQ(std::strlen(info.name), 31u);
}

TEST_F(DriverTest, ClockSources) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  ASIOClockSource clocks[2];
  // A known pattern shows whether an entry was written: long has four bytes on Windows, so an
  // untouched index reads 0x55555555.
  std::memset(clocks, 0x55, sizeof clocks);
  long count = 0;
  EXPECT_EQ(d->getClockSources(clocks, &count), ASE_OK);
  // The count is capacity on the way in and the number of sources on the way out, so a host can
  // pass 0 first to learn how much room it needs.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(clocks[0].index, 0x55555555) << "a count of 0 fills nothing";
  count = 2;
  EXPECT_EQ(d->getClockSources(clocks, &count), ASE_OK);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(clocks[0].index, 0);
  EXPECT_EQ(clocks[0].associatedChannel, -1);
  EXPECT_EQ(clocks[0].associatedGroup, -1);
  EXPECT_EQ(clocks[0].isCurrentSource, ASIOTrue);
  EXPECT_STREQ(clocks[0].name, "Internal");
  EXPECT_EQ(d->getClockSources(nullptr, &count), ASE_InvalidParameter);
  EXPECT_EQ(d->getClockSources(clocks, nullptr), ASE_InvalidParameter);
  // Index 0 is the only source there is.
  for (long reference : {1L, 2L, -1L, LONG_MIN, LONG_MAX}) {
    EXPECT_EQ(d->setClockSource(reference), ASE_NotPresent) << reference;
  }
  EXPECT_EQ(d->setClockSource(0), ASE_OK);
}

// --- future ---

TEST_F(DriverTest, FutureSelectors) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  // future reports success with ASE_SUCCESS, which is a different value from ASE_OK. A known
  // selector without support gives ASE_NotPresent and an unknown one ASE_InvalidParameter. The
  // queries in this table take no parameter, so null is fine for them.
  const std::pair<long, ASIOError> cases[] = {
      {kAsioEnableTimeCodeRead, ASE_NotPresent}, {kAsioDisableTimeCodeRead, ASE_NotPresent},
      {kAsioSetInputMonitor, ASE_NotPresent},    {kAsioTransport, ASE_NotPresent},
      {kAsioSetInputGain, ASE_NotPresent},       {kAsioGetInputMeter, ASE_NotPresent},
      {kAsioSetOutputGain, ASE_NotPresent},      {kAsioGetOutputMeter, ASE_NotPresent},
      {kAsioCanInputMonitor, ASE_NotPresent},    {kAsioCanTimeInfo, ASE_SUCCESS},
      {kAsioCanTimeCode, ASE_NotPresent},        {kAsioCanTransport, ASE_NotPresent},
      {kAsioCanInputGain, ASE_NotPresent},       {kAsioCanInputMeter, ASE_NotPresent},
      {kAsioCanOutputGain, ASE_NotPresent},      {kAsioCanOutputMeter, ASE_NotPresent},
      {kAsioCanDoIoFormat, ASE_SUCCESS},         {kAsioOptionalOne, ASE_InvalidParameter},
      {0, ASE_InvalidParameter},                 {0x7FFFFFFF, ASE_InvalidParameter},
  };
  for (auto [selector, result] : cases) EXPECT_EQ(d->future(selector, nullptr), result) << selector;

  ASIOIoFormat format{};
  EXPECT_EQ(d->future(kAsioGetIoFormat, &format), ASE_SUCCESS);
  EXPECT_EQ(format.FormatType, kASIOPCMFormat);
  format.FormatType = kASIODSDFormat;
  EXPECT_EQ(d->future(kAsioSetIoFormat, &format), ASE_SUCCESS);
  // A value that is neither PCM nor DSD.
  format.FormatType = 2;
  EXPECT_EQ(d->future(kAsioSetIoFormat, &format), ASE_NotPresent);
  // A refusal also overwrites the caller's field, so the structure must be filled again before
  // another attempt.
  EXPECT_EQ(format.FormatType, kASIOFormatInvalid);
  EXPECT_EQ(d->future(kAsioGetIoFormat, &format), ASE_SUCCESS);
  EXPECT_EQ(format.FormatType, kASIODSDFormat) << "the refused type changed nothing";
  // A host has to set a DSD rate as well; until then rate and block stay at the PCM values.
  EXPECT_EQ(HostRate(d.get()), 32000.0) << "the I/O format alone does not switch to DSD";
  EXPECT_EQ(Panel().b().dwSampleRate, 32000u);
  EXPECT_EQ(d->future(kAsioSetIoFormat, nullptr), ASE_InvalidParameter);
  EXPECT_EQ(d->future(kAsioGetIoFormat, nullptr), ASE_InvalidParameter);
}

// --- opening pins ---

TEST_F(DriverTest, PinsOpenWithTheChannelMaskOfTheirWidthOrTheNextWidthTheyTake) {
  Plug(R"({"filter": {"pins": [
      {"communication": "sink", "dataflow": "in", "ranges": [{"channels": 4}]},
      {"communication": "sink", "dataflow": "out", "ranges": [{"channels": 2}]}]}})");
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  HRESULT hr = S_OK;
  // OpenPinWithFormat is called directly here, so the test opens the filter itself and builds the
  // stream table it takes a pin from, at the rate and depth the driver object has or is given
  // below.
  CKsAudRenFilter filter(RenderFilterPath().c_str(), "test", &hr);
  ASSERT_EQ(filter.Instantiate(), S_OK);
  ASSERT_EQ(filter.EnumeratePins(), S_OK);
  auto table = std::make_unique<StreamTable>();
  BuildStreamTable(*table, 48000, 32, filter.m_listRenderSinkPins);
  ASSERT_EQ(table->nPins, 1u);
  StreamPin pin;
  pin.pPin = table->pins[0].pPin;
  pin.nMaxChannels = table->pins[0].nMaxChannels;
  // Captures the pin by reference and reads the format of the latest attempt, so it is meant to be
  // called after an open.
  auto mask = [&pin] {
    return reinterpret_cast<const WAVEFORMATEXTENSIBLE*>(pin.pPin->m_pWaveFormat)->dwChannelMask;
  };

  pin.nOpenChannels = 4;
  ASSERT_EQ(d->OpenPinWithFormat(pin, 48000), S_OK);
  // 0x33 is front left and right, 0x3, plus back left and right, 0x30.
  EXPECT_EQ(mask(), 0x33u);
  EXPECT_TRUE(pin.bOpen);
  pin.pPin->ClosePin();

  // A device that refuses two and three channels gets the four-channel frame.
  auto model = sim::DeviceModel::Current();
  ASSERT_TRUE(model);
  // The search starts at the wanted width and goes up to nMaxChannels: 2 and 3 are refused and 4
  // is taken. The pin must then record 4, because the frame size follows from the width really
  // opened.
  model->Streams().RefuseFormat(2);
  model->Streams().RefuseFormat(3);
  // ClosePin works on the KS pin; the flag in StreamPin is reset by hand before the next open.
  pin.bOpen = false;
  pin.nOpenChannels = 2;
  ASSERT_EQ(d->OpenPinWithFormat(pin, 48000), S_OK);
  EXPECT_EQ(pin.nOpenChannels, 4u);
  EXPECT_EQ(mask(), 0x33u);
  pin.pPin->ClosePin();

  // One that refuses every width leaves the pin closed.
  model->Streams().RefuseFormat(4);
  pin.bOpen = false;
  pin.nOpenChannels = 2;
  EXPECT_EQ(d->OpenPinWithFormat(pin, 48000), E_FAIL);
  EXPECT_FALSE(pin.bOpen);
  StreamPin none;  // a slot the stream does not use
  EXPECT_EQ(d->OpenPinWithFormat(none, 48000), E_INVALIDARG);
  model->Streams().ClearRefusals();
}

TEST(StreamWaveFormatTest, ChannelMasksAndSizes) {
  // The mask does not have one bit per channel for every width: one and three channels use the
  // stereo mask 0x3. Eight channels give 0x63F, the six of 0x3F plus side left and right, 0x600.
  const std::pair<uint32_t, DWORD> masks[] = {{1, 0x3}, {2, 0x3}, {3, 0x3}, {4, 0x33}, {6, 0x3F}, {8, 0x63F}};
  for (auto [channels, mask] : masks) {
    const WAVEFORMATEXTENSIBLE f = StreamWaveFormat(channels, 96000, 24);
    EXPECT_EQ(f.dwChannelMask, mask) << channels;
    EXPECT_EQ(f.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
    // 24-bit samples are packed in 3 bytes without padding: six channels make a frame of 18 bytes
    // and 1728000 bytes a second at 96000 Hz.
    EXPECT_EQ(f.Format.nBlockAlign, channels * 3);
    EXPECT_EQ(f.Format.nAvgBytesPerSec, channels * 3 * 96000);
    // The bytes that WAVEFORMATEXTENSIBLE adds after its WAVEFORMATEX: 40 - 18.
    EXPECT_EQ(f.Format.cbSize, 22);
    EXPECT_EQ(f.Samples.wValidBitsPerSample, 24);
  }
}

// --- DoP and the status block ---

TEST_F(DriverTest, DopDetectionRunsOnlyWherePcmCanCarryIt) {
  Plug();
  WriteSetting("BitsPerSample", 24);
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  // DoP carries 16 DSD bits in each sample of a channel, so 176400 Hz holds 2822400 Hz DSD and
  // 352800 Hz holds 5644800 Hz. 96000 and 192000 Hz correspond to no DSD rate, and detection there
  // would be wasted work.
  const std::pair<double, bool> cases[] = {{96000, false}, {176400, true}, {352800, true}, {192000, false}};
  for (auto [rate, runs] : cases) {
    ASSERT_EQ(d->setSampleRate(rate), ASE_OK);
    EXPECT_EQ(d->RunsDopDetection(), runs) << rate;
  }
  // 32-bit containers: only while the block shows no native DSD stream.
  ASSERT_EQ(d->setSampleRate(5644800), ASE_OK);
  ASIOChannelInfo info{};
  ASSERT_EQ(d->getChannelInfo(&info), ASE_OK);  // 32-bit containers from here on
  ASSERT_EQ(d->setSampleRate(176400), ASE_OK);
  EXPECT_TRUE(d->RunsDopDetection());
  // No stream runs here; the test sets the flag itself through the panel's view. Detection has to
  // read the block at the time of the call and not a copy taken earlier.
  Panel().b().dwNativeDsd = 1;
  EXPECT_FALSE(d->RunsDopDetection());
}

TEST_F(DriverTest, DopIsReportedToTheDeviceOnceAndToTheBlockOnEveryChange) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  ASSERT_EQ(d->setSampleRate(352800), ASE_OK);
  sim::LabBlock* lab = sim::Lab::Block();
  PanelView panel = Panel();
  const DriverStatusBlock& b = panel.b();
  const auto reportsBefore = sim::Lab::HidReports().size();
  d->OnDopTested(true);
  d->OnDopTested(true);
  // Without the wait, the count below could be taken before the posted report has gone out.
  d->WaitForModeReports();  // the detection only posts its report
  EXPECT_EQ(sim::Lab::HidReports().size(), reportsBefore + 1) << "DoP on goes out once";
  EXPECT_EQ(lab->dopActive, 1);
  EXPECT_EQ(b.dwDsdStream, 1u);
  EXPECT_EQ(b.dwDsd128, 1u) << "DoP at 352800 Hz carries DSD128";
  d->OnDopTested(false);
  // The end of DoP clears the block at once, so the panel follows the signal, while the device
  // keeps its mode until stop.
  EXPECT_EQ(b.dwDsdStream, 0u);
  EXPECT_EQ(b.dwDsd128, 0u);
  EXPECT_EQ(lab->dopActive, 1) << "the device hears of the end only at stop";
  EXPECT_EQ(d->stop(), ASE_OK);
  EXPECT_EQ(lab->dopActive, 0);
  // One report for DoP on and one for DoP off; stop has sent its own by the time it returns, so no
  // wait is needed here.
  EXPECT_EQ(sim::Lab::HidReports().size(), reportsBefore + 2);
  EXPECT_EQ(d->stop(), ASE_OK);
  EXPECT_EQ(sim::Lab::HidReports().size(), reportsBefore + 2) << "no second DoP-off";
}

TEST_F(DriverTest, StateMachineOutsideStreaming) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  PanelView panel = Panel();
  // A start without buffers is answered with ASE_OK, so the state in the block is what tells
  // whether anything happened.
  EXPECT_EQ(d->start(), ASE_OK);
  EXPECT_EQ(panel.b().dwState, kDriverInitialized) << "start outside the prepared state does nothing";
  EXPECT_EQ(d->stop(), ASE_OK);
  EXPECT_EQ(panel.b().dwState, kDriverInitialized);
  EXPECT_EQ(d->outputReady(), ASE_OK);
  // Preset to 1 so that the zeros below are known to be written by the call.
  ASIOSamples position{1, 1};
  ASIOTimeStamp stamp{1, 1};
  EXPECT_EQ(d->getSamplePosition(&position, &stamp), ASE_OK);
  EXPECT_EQ(position.lo, 0u);
  EXPECT_EQ(stamp.lo, 0u);
  // disposeBuffers, also without buffers, switches every DSD mode off.
  const auto before = sim::Lab::HidReports().size();
  EXPECT_EQ(d->disposeBuffers(), ASE_OK);
  EXPECT_EQ(d->disposeBuffers(), ASE_OK);
  // Three reports from each of the two calls: a repeated disposeBuffers sends them again, unlike a
  // repeated stop after DoP.
  EXPECT_EQ(sim::Lab::HidReports().size(), before + 6);
  EXPECT_EQ(panel.b().dwState, kDriverInitialized);
}

// --- the control panel ---

TEST_F(DriverTest, ControlPanelShowsTheRunningPanelOrStartsIt) {
  Plug();
  Driver d = CreateAndInit();
  ASSERT_TRUE(d);
  PanelView panel = Panel();
  DriverStatusBlock& b = panel.b();

  // No panel, no folder and none beside the driver: nothing to start, still ASE_OK.
  // The panel of this test's product, by the title the panel gives its window.
  const std::string title = PanelWindowTitle(product);
  // The driver looks for the panel by its window title, so a window with this title left from
  // elsewhere would turn the first check into the "already running" case.
  ASSERT_EQ(FindWindowA(nullptr, title.c_str()), nullptr);
  EXPECT_EQ(d->controlPanel(), ASE_OK);
  EXPECT_EQ(b.dwShowPanel, 0u);

  // A panel that runs is asked to show itself.
  HWND window = CreateWindowA("STATIC", title.c_str(), 0, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  b.dwChanged = 0;
  EXPECT_EQ(d->controlPanel(), ASE_OK);
  EXPECT_EQ(b.dwShowPanel, 1u);
  EXPECT_EQ(b.dwChanged, 1u);
  // The window must be gone before the next part, or the driver would find it and ask it to show
  // itself instead of starting a program.
  DestroyWindow(window);

  // Otherwise the program in the "ASIOCPL" folder is started; without that
  // value, the one beside the driver (here the driver's code is linked into
  // this program, so beside it).
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // GetTempPathA returns a path that ends in a backslash, so the name can follow directly.
  const std::string folder = std::string(temp) + product + "\\";
  CreateDirectoryA(folder.c_str(), nullptr);
  const std::string marker = folder + "started.txt";
  struct Case {
    const char* what;
    std::string programFolder;
    bool setting;
  };
  for (const Case& c : {Case{"ASIOCPL", folder, true}, Case{"beside the driver", BesideTests(""), false}}) {
    SCOPED_TRACE(c.what);
    // A probe under the panel's name stands in for the panel program: it only
    // leaves the marker file behind.
    const std::string program = c.programFolder + product + "ACPL.exe";
    ASSERT_TRUE(CopyFileA(BesideTests("panel_probe.exe").c_str(), program.c_str(), FALSE));
    RegistryKey key = RegistryKey::Create(HKEY_CURRENT_USER, SettingsKey().c_str(), KEY_ALL_ACCESS);
    if (c.setting) {
      // The size of a REG_SZ value includes the terminating zero, hence the + 1.
      RegSetValueExA(key.get(), "ASIOCPL", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                     static_cast<DWORD>(folder.size() + 1));
    } else {
      // The first round left the value behind; with it in place the driver would look in that
      // folder and not beside itself.
      RegDeleteValueA(key.get(), "ASIOCPL");
    }
    // The started program inherits this environment and learns from it where to leave its marker.
    SetEnvironmentVariableA("ORVI_TEST_PANEL_MARKER", marker.c_str());
    b.dwShowPanel = 0;
    EXPECT_EQ(d->controlPanel(), ASE_OK);
    // controlPanel does not wait for the program it starts, so the marker is polled for up to 10
    // seconds.
    EXPECT_TRUE(WaitFor([&] { return GetFileAttributesA(marker.c_str()) != INVALID_FILE_ATTRIBUTES; }, 10000))
        << "the panel program was not started";
    SetEnvironmentVariableA("ORVI_TEST_PANEL_MARKER", nullptr);
    // The files can go once the probe has closed and ended.
    WaitFor([&] { return DeleteFileA(marker.c_str()) != FALSE; }, 5000);
    // Windows does not delete the file of a program that is still running, so this repeats until
    // the probe has ended. A copy left beside the tests would be found by a later run under the
    // same name.
    EXPECT_TRUE(WaitFor([&] { return DeleteFileA(program.c_str()) != FALSE; }, 5000)) << program;
  }
  // Removes the folder only when it is empty, which is why both files are deleted first.
  RemoveDirectoryA(folder.c_str());
}

// --- two hosts ---

// The second host: this program again, told the block's product and class. Its
// test exists only in that child process (ORVI_TEST_SECOND_HOST is set).
class DriverTwoHosts : public DriverTest {
 protected:
  static std::string Env(const char* name) {
    char value[128] = {};
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    // GetEnvironmentVariableA returns 0 for a missing variable and the needed size for a value
    // that does not fit. Both give an empty string here, so a cut value is not mistaken for a
    // whole one.
    return n < sizeof value ? std::string(value, n) : std::string();
  }
};

// The parent keeps its driver object alive while a child process creates a second one on the same
// block. When the child's object goes, it clears the shared claim, and the parent's object then
// loses its right to owned writes although it still runs.
TEST_F(DriverTwoHosts, ShareOneBlockAndTheFirstReleaseEndsOwnedWrites) {
  Plug();
  Driver first = CreateAndInit();
  ASSERT_TRUE(first);
  WriteSetting("BufferSize", 100);  // the first host's settings key exists
  // A GUID in text form has 38 characters with its braces; with the zero that is 39, so 40 is
  // enough.
  wchar_t wide[40];
  StringFromGUID2(clsid, wide, 40);
  char text[40];
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
  // The child inherits the environment, so these variables have to be set before RunProgram starts
  // it.
  SetEnvironmentVariableA("ORVI_TEST_SECOND_HOST", "1");
  SetEnvironmentVariableA("ORVI_TEST_PRODUCT", product.c_str());
  SetEnvironmentVariableA("ORVI_TEST_CLASS", text);
  test::ProgramResult result;
  const std::string self = BesideTests("driver_tests.exe");
  const bool ran = test::RunProgram("\"" + self + "\" --gtest_filter=DriverTwoHosts.SecondHost", result);
  // Cleared before the assertion, which may leave the function, so that a program started later
  // does not register the child's test.
  SetEnvironmentVariableA("ORVI_TEST_SECOND_HOST", nullptr);
  ASSERT_TRUE(ran);
  EXPECT_EQ(result.exitCode, 0u) << result.output;
  // A filter that matches no test also ends with exit code 0, so the output has to prove that the
  // child's test really ran.
  EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << result.output;

  // The second host's object is gone and took the claim with it; the first
  // host's settings key and device are still there.
  DWORD kept = 0;
  EXPECT_TRUE(ReadSetting("BufferSize", kept)) << "the second host removed the first host's settings";
  EXPECT_EQ(sim::Lab::Block()->plugged, 1) << "the second host unplugged the first host's device";
  PanelView panel = Panel();
  const DriverStatusBlock& b = panel.b();
  EXPECT_EQ(b.dwState, kDriverUnload);
  EXPECT_TRUE(OwnerIs(b, GUID{}));
  EXPECT_EQ(b.dwSampleRate, 96000u) << "what the second host set";
  ASSERT_EQ(first->setSampleRate(352800), ASE_OK);
  first->OnDopTested(true);
  // The rate would carry DSD128 and the detection said yes, so a zero here means that the write
  // was held back for want of the claim.
  EXPECT_EQ(b.dwDsdStream, 0u) << "owned writes stop once the owner is cleared";
}

class SecondHost : public DriverTwoHosts {
 public:
  void TestBody() override {
    // Comes before the first assertion: a failed one returns at once, and TearDown would then
    // delete the parent's settings and reset its device.
    ownsState = false;  // the first host's settings and device
    product = Env("ORVI_TEST_PRODUCT");
    ASSERT_FALSE(product.empty());
    const std::string text = Env("ORVI_TEST_CLASS");
    // Widening character by character is enough because the text of a GUID is plain ASCII.
    const std::wstring wide(text.begin(), text.end());
    GUID shared{};
    ASSERT_EQ(CLSIDFromString(wide.c_str(), &shared), S_OK);
    PanelView panel = Panel();
    DriverStatusBlock& b = panel.b();
    ASSERT_TRUE(OwnerIs(b, shared)) << "the first host claimed it";
    ASSERT_EQ(b.dwState, kDriverInitialized);
    Driver d;
    ASSERT_EQ(Create(d, shared), S_OK);
    // A second claim would have set the state back to kDriverLoaded while the first host is
    // already initialized.
    EXPECT_EQ(b.dwState, kDriverInitialized) << "the claim is not made twice";
    ASSERT_EQ(d->init(nullptr), ASIOTrue);
    ASSERT_EQ(d->setSampleRate(96000), ASE_OK);
    EXPECT_EQ(b.dwSampleRate, 96000u);
    b.dwChanged = 0;
    d->OnDopTested(false);
    // DoP was not on before, so reporting it off is no change and must not raise the flag. The
    // object is released when this function ends, and that clears the owner which the parent
    // checks.
    EXPECT_EQ(b.dwChanged, 0u);
  }
};

// Runs while the program's globals are initialized, before the tests are started, so the test is
// known in time. In an ordinary run the variable is missing and the test does not exist, where a
// plain TEST_F would run without its parent and fail.
const bool g_secondHostRegistered = [] {
  char flag[4] = {};
  if (GetEnvironmentVariableA("ORVI_TEST_SECOND_HOST", flag, sizeof flag) == 0) return false;
  // The factory returns the base class on purpose: googletest takes the fixture type from it, and
  // the tests of one suite must share a single fixture class.
  testing::RegisterTest("DriverTwoHosts", "SecondHost", nullptr, nullptr, __FILE__, __LINE__,
                        []() -> DriverTwoHosts* { return new SecondHost; });
  return true;
}();

}  // namespace

}  // namespace orvi
