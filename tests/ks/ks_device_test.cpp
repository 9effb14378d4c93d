// The KS layer against the plugged simulated device, end to end.
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ks/ks_aud_filter.h"
#include "sim/device_tree.h"
#include "sim/lab_state.h"
#include "tests/support/trace_capture.h"
#include "tests/support/wave_format.h"

namespace orvi {

using test::PcmFormat;
using test::TraceCapture;

namespace {

// Exercises the render filter class against a simulated device, from finding a pin by format to
// failing to create one. SetUp works in a fixed order: the device is plugged before the filter is
// opened on its path, and the pins are listed only once the filter is open. The tests then query
// the filter or drive its single render pin. That pin belongs to the filter and is only borrowed
// here, so TearDown deletes the filter first and unplugs the device last.
class KsDeviceTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(sim::Lab::Plug("{}", error)) << error;
    std::string path = sim::FilterPath(sim::DefaultProfile(), sim::GuidText(KSCATEGORY_AUDIO).c_str());
    HRESULT hr = E_FAIL;
    filter.reset(new CKsAudRenFilter(path.c_str(), "", &hr));
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(filter->Instantiate(), S_OK);
    ASSERT_EQ(filter->EnumeratePins(), S_OK);
    ASSERT_EQ(filter->m_listRenderSinkPins.GetCount(), 1u);
    renderPin = static_cast<CKsAudPin*>(*filter->m_listRenderSinkPins.begin());
  }
  void TearDown() override {
    filter.reset();
    // Cleared here and not in the test that sets it, because a fatal assertion there would leave
    // the library missing for later tests.
    sim::Lab::Block()->ksuserMissing = 0;
    sim::Lab::Unplug();
  }

  std::unique_ptr<CKsAudRenFilter> filter;
  CKsAudPin* renderPin = nullptr;
};

TEST_F(KsDeviceTest, DefaultDeviceAcceptsItsDepthsAndRatesOnly) {
  const struct {
    WAVEFORMATEX format;
    ULONG flags;
    bool viable;
  } cases[] = {
      {PcmFormat(2, 24, 48000), FORMAT_CHECK_BITS, true},     {PcmFormat(2, 16, 48000), FORMAT_CHECK_BITS, true},
      {PcmFormat(2, 32, 48000), FORMAT_CHECK_BITS, true},     {PcmFormat(2, 8, 48000), FORMAT_CHECK_BITS, false},
      {PcmFormat(2, 24, 384000), FORMAT_CHECK_RATE, true},    {PcmFormat(2, 24, 32000), FORMAT_CHECK_RATE, true},
      {PcmFormat(2, 24, 22050), FORMAT_CHECK_RATE, false},    {PcmFormat(2, 24, 768000), FORMAT_CHECK_RATE, false},
      {PcmFormat(4, 24, 48000), FORMAT_CHECK_CHANNELS, false}, {PcmFormat(2, 24, 96000), FORMAT_CHECK_ALL, true},
  };
  for (const auto& c : cases) {
    // The flag picks which part of the format counts: 4 channels at 24 bits and 48000 Hz fails
    // under the channel check, though that depth and rate pass in other rows.
    EXPECT_EQ(filter->FindViablePin(&c.format, c.flags) != nullptr, c.viable)
        << c.format.nChannels << " ch " << c.format.nSamplesPerSec << " Hz " << c.format.wBitsPerSample << " bits";
  }
}

TEST_F(KsDeviceTest, InstantiateWithoutKsUserLibraryFailsWithFileNotFound) {
  WAVEFORMATEX format = PcmFormat(2, 24, 48000);
  ASSERT_EQ(renderPin->SetFormat(&format), S_OK);
  // Set after SetFormat has succeeded, so the missing library can only affect the creation of the
  // pin.
  sim::Lab::Block()->ksuserMissing = 1;
  TraceCapture trace(1);
  EXPECT_EQ(renderPin->Instantiate(FALSE), static_cast<HRESULT>(0x80070002));
  EXPECT_FALSE(CKsIrpTarget::IsValidHandle(renderPin->m_handle));
  EXPECT_TRUE(trace.Contains("Failed to instantiate pin. hr=0x80070002"));
}

}  // namespace

}  // namespace orvi
