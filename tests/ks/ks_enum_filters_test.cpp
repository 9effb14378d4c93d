// Finding the device's KS audio filters among the system's interfaces.
#include "ks/ks_enum_filters.h"

#include <string>

#include <gtest/gtest.h>

#include "sim/device_tree.h"
#include "sim/handle_table.h"
#include "sim/lab_state.h"
#include "tests/support/trace_capture.h"

namespace orvi {

using test::TraceCapture;

namespace {

// Checks how the enumerator turns the interfaces of a plugged device into a list of opened
// filters, and when it returns E_FAIL with an empty list instead. A test plugs a profile, passes
// categories to EnumFilters and inspects m_listFilters, whose filters belong to the enumerator.
// Enumerators end with the test body or earlier, so their filters are closed before TearDown
// unplugs the device.
const GUID kCategories[2] = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER};

class EnumFiltersTest : public testing::Test {
 protected:
  void TearDown() override { sim::Lab::Unplug(); }
  void Plug(const std::string& profile) {
    std::string error;
    // A fatal assertion in a helper only leaves the helper: the test body still runs on, with the
    // failure recorded.
    ASSERT_TRUE(sim::Lab::Plug(profile, error)) << error;
  }
  static std::string AudioPath() {
    return sim::FilterPath(sim::DefaultProfile(), sim::GuidText(KSCATEGORY_AUDIO).c_str());
  }
};

TEST_F(EnumFiltersTest, FindsThePluggedFilterWithItsPins) {
  Plug("{}");
  CKsEnumFilters enumerator;
  ASSERT_EQ(enumerator.EnumFilters(kCategories, 2), S_OK);
  ASSERT_EQ(enumerator.m_listFilters.GetCount(), 1u);
  CKsFilter* filter = *enumerator.m_listFilters.begin();
  // Two categories were asked for, yet one filter is listed, and its link is the one built from
  // the audio category.
  EXPECT_EQ(std::string(filter->m_szSymbolicLink), AudioPath());
  EXPECT_EQ(std::string(filter->m_szFriendlyName), "");
  EXPECT_EQ(filter->m_eFilterType, static_cast<ULONG>(KS_FILTER_RENDER));
  EXPECT_EQ(filter->m_listRenderSinkPins.GetCount(), 1u);
  EXPECT_EQ(filter->m_listCaptureSinkPins.GetCount(), 1u);
  EXPECT_TRUE(CKsIrpTarget::IsValidHandle(filter->m_handle));
}

TEST_F(EnumFiltersTest, InterfacesWithoutAUsableAliasOrPinsAreSkipped) {
  const struct {
    const char* profile;
    const char* trace;  // empty: none expected
  } cases[] = {
      {R"({"filter": {"render_alias": "absent"}})", "Failed to get requested DeviceInterfaceAlias"},
      {R"({"filter": {"render_alias": "disabled"}})", "DeviceInterfaceAlias disabled."},
      {R"({"filter": {"render_alias": "removed"}})", "DeviceInterfaceAlias disabled."},
      {R"({"filter": {"pins": [{"communication": "none", "dataflow": "out"}]}})", "Failed to create filter for "},
  };
  for (const auto& c : cases) {
    // Profiles are plugged one after another with no Unplug between them, so the loop depends on a
    // new profile taking the place of the last.
    Plug(c.profile);
    TraceCapture trace(5);
    CKsEnumFilters enumerator;
    EXPECT_EQ(enumerator.EnumFilters(kCategories, 2), E_FAIL) << c.profile;
    EXPECT_TRUE(enumerator.m_listFilters.IsEmpty()) << c.profile;
    std::string expected = c.trace;
    // This message ends with the filter's path, which is computed at run time and so can't stand
    // in the table.
    if (expected == "Failed to create filter for ") expected += AudioPath();
    EXPECT_TRUE(trace.Contains(expected)) << c.profile << ": no line \"" << expected << "\"";
  }
}

TEST_F(EnumFiltersTest, NothingToEnumerateFails) {
  TraceCapture trace(6);
  CKsEnumFilters enumerator;
  // Makes sure that no device is present, so the first call fails for want of interfaces and not
  // because of its arguments.
  sim::Lab::Unplug();
  EXPECT_EQ(enumerator.EnumFilters(kCategories, 2), E_FAIL);  // no interfaces at all
  const GUID none[1] = {GUID_NULL};
  EXPECT_EQ(enumerator.EnumFilters(none, 1), E_FAIL);
  // A null array with a count of 2 must be refused, whatever the count says.
  EXPECT_EQ(enumerator.EnumFilters(nullptr, 2), E_FAIL);
  EXPECT_TRUE(enumerator.m_listFilters.IsEmpty());
  EXPECT_TRUE(trace.Contains("CKsEnumFilters::EnumFilters Leave, returning 0x80004005"));
}

TEST_F(EnumFiltersTest, ASecondEnumerationReplacesTheFirstAndDeletionClosesTheFilters) {
  Plug("{}");
  // Counted after plugging, so handles that the device itself may hold are part of the baseline.
  const size_t before = sim::OpenHandleCount();
  auto* enumerator = new CKsEnumFilters();
  ASSERT_EQ(enumerator->EnumFilters(kCategories, 2), S_OK);
  ASSERT_EQ(enumerator->EnumFilters(kCategories, 2), S_OK);
  EXPECT_EQ(enumerator->m_listFilters.GetCount(), 1u);
  EXPECT_EQ(sim::OpenHandleCount(), before + 1) << "the first enumeration's filter is closed";
  // Allocated with new so that the deletion happens inside the test, where its effect on the
  // handle count can be measured.
  delete enumerator;
  EXPECT_EQ(sim::OpenHandleCount(), before);
}

}  // namespace

}  // namespace orvi
