// KsList, CKsFilter, CKsPin and CKsNode against a filter of the simulated
// device whose pin types each test describes.
#include "ks/ks_filter.h"

#include <cwchar>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ks/ks_heap.h"
#include "ks/ks_list.h"
#include "ks/ks_pin.h"
#include "sim/handle_table.h"
#include "tests/ks/ks_test_device.h"
#include "tests/support/trace_capture.h"

namespace orvi {

using test::Bytes;
using test::BytesOf;
using test::Identifier;
using test::Ids;
using test::kFilterPath;
using test::MultipleItem;
using test::PinSpec;
using test::TestFilterDevice;
using test::TraceCapture;
using sim::PropertyFault;

namespace {

// Makes every KS allocation fail while it lives: a heap that has no room.
class ExhaustedKsHeap {
 public:
  // A nonzero maximum size makes the heap fixed: it can't grow past 4096 bytes, so filling it is
  // quick and final.
  ExhaustedKsHeap() : m_heap(HeapCreate(0, 0, 4096)) {
    // Takes 16-byte blocks until HeapAlloc returns null. Their addresses are not kept, since
    // HeapDestroy releases them all together.
    while (HeapAlloc(m_heap, 0, 16)) {
    }
    KsSetHeap(m_heap);
  }
  ~ExhaustedKsHeap() {
    // The KS layer must let go of this heap before it is destroyed, or its next allocation would
    // use a dead handle.
    KsSetHeap(nullptr);
    HeapDestroy(m_heap);
  }
  // A copy would destroy the same heap a second time.
  ExhaustedKsHeap(const ExhaustedKsHeap&) = delete;
  ExhaustedKsHeap& operator=(const ExhaustedKsHeap&) = delete;

 private:
  HANDLE m_heap;
};

TEST(KsListTest, AppendsAtTheEndEmptiesFromTheFrontAndSurvivesAFailedAppend) {
  int items[3] = {};
  KsList<int> list;
  for (int& i : items) ASSERT_TRUE(list.AddTail(&i));
  {
    // Lives only inside this block, so the failed append meets the full heap while the removals
    // and the append further down run with the usual one.
    ExhaustedKsHeap exhausted;
    EXPECT_FALSE(list.AddTail(&items[0]));
  }
  EXPECT_EQ(list.GetCount(), 3u);
  // The walk checks the links apart from the count: a failed append that had cut or half extended
  // the chain would show here even with a count of 3.
  std::vector<int*> walked;
  for (int* p : list) walked.push_back(p);
  EXPECT_EQ(walked, (std::vector<int*>{&items[0], &items[1], &items[2]}));

  // With item 0 removed and then appended again, the list runs 1, 2, 0, which is the order the
  // next removals expect.
  EXPECT_EQ(list.RemoveHead(), &items[0]);
  ASSERT_TRUE(list.AddTail(&items[0]));  // the tail is still right after a removal
  EXPECT_EQ(list.RemoveHead(), &items[1]);
  EXPECT_EQ(list.RemoveHead(), &items[2]);
  EXPECT_EQ(list.RemoveHead(), &items[0]);
  // Removing from an empty list yields null and leaves it empty; it is not an error.
  EXPECT_EQ(list.RemoveHead(), nullptr);
  EXPECT_TRUE(list.IsEmpty());
}

TEST(KsFilterConstructionTest, NullTextsAreRejectedAndNeitherIsKept) {
  const struct {
    const char* path;
    const char* name;
    HRESULT hr;
    std::vector<std::string> errors;
  } cases[] = {
      {kFilterPath, "Orvi", S_OK, {}},
      {nullptr, "Orvi", E_INVALIDARG, {"pszSymbolicLink cannot be NULL"}},
      {kFilterPath, nullptr, E_INVALIDARG, {"pszFriendlyName cannot be NULL"}},
      {nullptr, nullptr, E_INVALIDARG, {"pszSymbolicLink cannot be NULL", "pszFriendlyName cannot be NULL"}},
  };
  for (const auto& c : cases) {
    TraceCapture trace(1);
    // A value that no row expects, so the comparison fails if the constructor leaves the result
    // unwritten.
    HRESULT hr = 0x1234;
    CKsFilter filter(c.path, c.name, &hr);
    EXPECT_EQ(hr, c.hr);
    EXPECT_EQ(trace.Lines(), c.errors);
    // One bad text empties both members: in the row with a good path and a null name, the path is
    // dropped as well.
    EXPECT_STREQ(filter.m_szSymbolicLink, c.hr == S_OK ? kFilterPath : "");
    EXPECT_STREQ(filter.m_szFriendlyName, c.hr == S_OK ? "Orvi" : "");
    EXPECT_FALSE(CKsIrpTarget::IsValidHandle(filter.m_handle));
    EXPECT_EQ(filter.m_eFilterType, 0u);
  }
}

TEST(KsFilterConstructionTest, OverlongTextsAreCutToTheMember) {
  std::string longPath(400, 'p');
  HRESULT hr = E_FAIL;
  CKsFilter filter(longPath.c_str(), "", &hr);
  EXPECT_EQ(hr, S_OK);
  // MAX_PATH is 260, so 259 of the 400 characters stay and the last place holds the terminator.
  // The cut is silent, as the result is still S_OK.
  EXPECT_EQ(std::string(filter.m_szSymbolicLink), longPath.substr(0, MAX_PATH - 1));
}

class KsFilterTest : public testing::Test {
 protected:
  // A filter opened on the device, pins not yet enumerated.
  CKsFilter* Open() {
    HRESULT hr = E_FAIL;
    filter = new CKsFilter(kFilterPath, "Orvi", &hr);
    // EXPECT and not ASSERT, because fatal assertions need a function that returns void and this
    // one returns the filter.
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(filter->Instantiate(), S_OK);
    return filter;
  }
  // Runs before the device member is destroyed, so the filter closes its handle while the device
  // still exists. Tests that never call Open leave a null pointer, which delete ignores.
  void TearDown() override { delete filter; }

  // The framework builds a new fixture for each test, so pins, values and faults set on the device
  // do not carry over.
  TestFilterDevice device;
  CKsFilter* filter = nullptr;
};

TEST_F(KsFilterTest, InstantiateOpensThePathForOverlappedReadWrite) {
  Open();
  EXPECT_TRUE(CKsIrpTarget::IsValidHandle(filter->m_handle));
  EXPECT_EQ(device.lastOpen.access, static_cast<DWORD>(GENERIC_READ | GENERIC_WRITE));
  // A share mode of 0 asks for exclusive use of the filter while the handle is open.
  EXPECT_EQ(device.lastOpen.share, 0u);
  EXPECT_EQ(device.lastOpen.disposition, static_cast<DWORD>(OPEN_EXISTING));
  EXPECT_NE(device.lastOpen.flags & FILE_FLAG_OVERLAPPED, 0u);
}

TEST_F(KsFilterTest, InstantiateFailureNamesThePathAndTheError) {
  device.openStatus = sim::kStatusAccessDenied;
  HRESULT hr = E_FAIL;
  // Built by hand, since Open expects Instantiate to succeed.
  CKsFilter refused(kFilterPath, "Orvi", &hr);
  TraceCapture trace(1);
  // The caller gets only E_FAIL; the cause appears in the trace, where the device's access-denied
  // status has become Windows error 5.
  EXPECT_EQ(refused.Instantiate(), E_FAIL);
  EXPECT_FALSE(CKsIrpTarget::IsValidHandle(refused.m_handle));
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{std::string("CKsFilter::Instantiate: CreateFile failed for device ") +
                                                    kFilterPath + ".  ErrorCode = 0x00000005"});
}

TEST_F(KsFilterTest, PinsAreSortedByCommunicationAndDataFlow) {
  const struct {
    ULONG communication;
    ULONG flow;
  } pins[] = {
      {KSPIN_COMMUNICATION_NONE, KSPIN_DATAFLOW_IN},    // 0
      {KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_IN},    // 1
      {KSPIN_COMMUNICATION_SINK, KSPIN_DATAFLOW_OUT},   // 2
      {KSPIN_COMMUNICATION_SOURCE, KSPIN_DATAFLOW_IN},  // 3
      {KSPIN_COMMUNICATION_SOURCE, KSPIN_DATAFLOW_OUT}, // 4
      {KSPIN_COMMUNICATION_BOTH, KSPIN_DATAFLOW_IN},    // 5
      {KSPIN_COMMUNICATION_BOTH, KSPIN_DATAFLOW_OUT},   // 6
      {4, KSPIN_DATAFLOW_IN},                           // 7: not a communication type
      {KSPIN_COMMUNICATION_NONE, 7},  // 8: any flow but "in" counts as out
      {KSPIN_COMMUNICATION_SINK, 7},  // 9
  };
  for (const auto& p : pins) {
    PinSpec pinSpec;
    pinSpec.communication = p.communication;
    pinSpec.dataFlow = p.flow;
    device.AddPin(pinSpec);
  }
  Open();
  // Starts after Open, so the single line expected below must come from enumerating the pins.
  TraceCapture trace(5);
  ASSERT_EQ(filter->EnumeratePins(), S_OK);
  // The full list takes every pin in device order, including number 7, which no class list
  // accepts.
  EXPECT_EQ(Ids(filter->m_listPins), (std::vector<ULONG>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Ids(filter->m_listNoCommPins), (std::vector<ULONG>{0, 8}));
  // Communication decides between the sink and source lists, data flow between render and capture.
  // Pin 5 is "both" with flow "in", so it appears here and among the render sources.
  EXPECT_EQ(Ids(filter->m_listRenderSinkPins), (std::vector<ULONG>{1, 5}));
  EXPECT_EQ(Ids(filter->m_listCaptureSinkPins), (std::vector<ULONG>{2, 6, 9}));
  EXPECT_EQ(Ids(filter->m_listRenderSourcePins), (std::vector<ULONG>{3, 5}));
  EXPECT_EQ(Ids(filter->m_listCaptureSourcePins), (std::vector<ULONG>{4, 6}));
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Pin communication type not recognized"});

  // Pins in two class lists are owned once: emptying deletes each one once.
  EXPECT_EQ(filter->DestroyLists(), S_OK);
  for (auto* list : {&filter->m_listPins, &filter->m_listNoCommPins, &filter->m_listRenderSinkPins,
                     &filter->m_listCaptureSinkPins, &filter->m_listRenderSourcePins, &filter->m_listCaptureSourcePins})
    EXPECT_TRUE(list->IsEmpty());
}

TEST_F(KsFilterTest, FilterWithoutClassifiedPinsIsNotViable) {
  const struct {
    const char* what;
    bool countFails;
    ULONG communication;
  } cases[] = {
      {"count query fails", true, KSPIN_COMMUNICATION_SINK},
      {"only an unrecognized pin", false, 4},
  };
  for (const auto& c : cases) {
    // Removes the pin and the fault of the previous row, so each row runs with exactly one pin.
    // The previous filter was a local of the loop body and is already gone.
    device.Reset();
    PinSpec pinSpec;
    pinSpec.communication = c.communication;
    device.AddPin(pinSpec);
    if (c.countFails) device.ks->InjectFault(KSPROPSETID_Pin, KSPROPERTY_PIN_CTYPES, PropertyFault::Fail(sim::kStatusUnsuccessful));
    HRESULT hr = E_FAIL;
    CKsFilter f(kFilterPath, "Orvi", &hr);
    ASSERT_EQ(f.Instantiate(), S_OK) << c.what;
    TraceCapture trace(1);
    EXPECT_EQ(f.EnumeratePins(), E_FAIL) << c.what;
    EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Filter is not viable. It has no pins."}) << c.what;
    // Being listed is not enough to be viable: the unrecognized pin is in the full list, but
    // enumeration fails because none of the class lists got a pin. When the count can't be read,
    // no pin is built at all.
    EXPECT_EQ(f.m_listPins.GetCount(), c.countFails ? 0u : 1u) << c.what;
  }
}

TEST_F(KsFilterTest, PinSnapshotHoldsEveryProperty) {
  PinSpec pinSpec;
  pinSpec.communication = KSPIN_COMMUNICATION_BOTH;
  pinSpec.dataFlow = KSPIN_DATAFLOW_OUT;
  pinSpec.interfaces = MultipleItem({Identifier(KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING),
                                  Identifier(KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_LOOPED_STREAMING)});
  pinSpec.category = KSNODETYPE_SPEAKER;
  pinSpec.name = L"Line Out";
  // A plain pin takes number 0, so the values checked below appear only if the queries really
  // carry the ID 1.
  device.AddPin(PinSpec{});
  device.AddPin(pinSpec);
  // Three possible and one current instance differ from each other and from the global count of 1,
  // so a mix-up between these fields would be noticed.
  device.ks->SetPinValueOf(1, KSPROPERTY_PIN_CINSTANCES, KSPIN_CINSTANCES{3, 1});
  Open();
  HRESULT hr = E_FAIL;
  // Constructed directly and not through EnumeratePins, so this pin is in none of the filter's
  // lists and the test alone destroys it, before TearDown deletes the filter.
  CKsPin pin(filter, 1, &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(pin.GetId(), 1u);
  EXPECT_EQ(pin.m_pFilter, filter);
  EXPECT_EQ(pin.GetCommunication(), KSPIN_COMMUNICATION_BOTH);
  EXPECT_EQ(pin.GetDataFlow(), KSPIN_DATAFLOW_OUT);
  ASSERT_EQ(pin.m_Desc.cInterfaces, 2u);
  EXPECT_EQ(pin.m_Desc.pInterfaces[1].Id, static_cast<ULONG>(KSINTERFACE_STANDARD_LOOPED_STREAMING));
  ASSERT_EQ(pin.m_Desc.cMediums, 1u);
  EXPECT_TRUE(IsEqualGUID(pin.m_Desc.pMediums[0].Set, KSMEDIUMSETID_Standard));
  ASSERT_EQ(pin.m_Desc.cDataRanges, 1u);
  EXPECT_EQ(pin.m_Desc.pDataRanges[0].FormatSize, sizeof(KSDATARANGE_AUDIO));
  EXPECT_EQ(pin.m_Desc.CInstances.PossibleCount, 3u);
  EXPECT_EQ(pin.m_Desc.CInstances.CurrentCount, 1u);
  EXPECT_EQ(pin.m_Desc.CInstancesGlobal.PossibleCount, 1u);
  EXPECT_TRUE(IsEqualGUID(pin.m_guidCategory, KSNODETYPE_SPEAKER));
  EXPECT_STREQ(pin.m_szName, L"Line Out");
  // These members are not read from the device: they are the starting values of a pin that has not
  // been instantiated.
  EXPECT_EQ(pin.m_nState, KSSTATE_STOP);
  EXPECT_EQ(pin.m_pksPinCreate, nullptr);
  EXPECT_EQ(pin.m_ePinType, 0u);
}

// Each property that cannot be read is traced and left zero; the pin is kept.
TEST_F(KsFilterTest, PinPropertyFailuresAreTracedAndTheRestIsRead) {
  const struct {
    ULONG property;
    const char* text;
  } cases[] = {
      {KSPROPERTY_PIN_COMMUNICATION, "KSPROPERTY_PIN_COMMUNICATION"},
      {KSPROPERTY_PIN_INTERFACES, "KSPROPETY_PIN_INTERFACES"},
      {KSPROPERTY_PIN_MEDIUMS, "KSPROPERTY_PIN_MEDIUMS"},
      {KSPROPERTY_PIN_DATARANGES, "KSPROPERTY_PIN_DATARANGES"},
      {KSPROPERTY_PIN_DATAFLOW, "KSPROPERTY_PIN_DATAFLOW"},
      {KSPROPERTY_PIN_CINSTANCES, "KSPROPERTY_PIN_CINSTANCES"},
      {KSPROPERTY_PIN_GLOBALCINSTANCES, "KSPROPERTY_PIN_GLOBALCINSTANCES"},
      {KSPROPERTY_PIN_CATEGORY, "KSPROPERTY_PIN_CATEGORY"},
      {KSPROPERTY_PIN_NAME, "KSPROPERTY_PIN_NAME"},
  };
  PinSpec pinSpec;
  // An outgoing flow is nonzero, as is the sink communication the checks expect, so a zero in
  // either field can only mean that its read failed.
  pinSpec.dataFlow = KSPIN_DATAFLOW_OUT;
  device.AddPin(pinSpec);
  device.AddPin(pinSpec);
  Open();
  for (const auto& c : cases) {
    // Drops the fault of the row before, so exactly one property fails in each pass.
    device.ks->ClearFaults();
    // The key includes pin ID 1, so pin 0 remains fully readable.
    device.ks->InjectFault({KSPROPSETID_Pin, c.property, 1}, PropertyFault::Fail(sim::kStatusUnsuccessful));
    TraceCapture trace(3);
    HRESULT hr = E_FAIL;
    CKsPin pin(filter, 1, &hr);
    // The value 1 is S_FALSE, which SUCCEEDED accepts. It lets the constructor report an
    // incomplete snapshot without having the pin thrown away.
    EXPECT_EQ(hr, 1) << c.text;
    // Comparing the whole trace shows that one failed read does not make later reads fail too.
    EXPECT_EQ(trace.Lines(),
              std::vector<std::string>{std::string("Failed to retrieve pin property ") + c.text + " on PinID: 1"});
    // The failed one is zero, the others were read.
    const KsPinDescriptor& d = pin.m_Desc;
    EXPECT_EQ(d.Communication, c.property == KSPROPERTY_PIN_COMMUNICATION ? 0 : KSPIN_COMMUNICATION_SINK) << c.text;
    EXPECT_EQ(d.DataFlow, c.property == KSPROPERTY_PIN_DATAFLOW ? 0 : KSPIN_DATAFLOW_OUT) << c.text;
    EXPECT_EQ(d.cInterfaces, c.property == KSPROPERTY_PIN_INTERFACES ? 0u : 1u) << c.text;
    EXPECT_EQ(d.cMediums, c.property == KSPROPERTY_PIN_MEDIUMS ? 0u : 1u) << c.text;
    EXPECT_EQ(d.cDataRanges, c.property == KSPROPERTY_PIN_DATARANGES ? 0u : 1u) << c.text;
    EXPECT_EQ(d.CInstances.PossibleCount, c.property == KSPROPERTY_PIN_CINSTANCES ? 0u : 1u) << c.text;
    EXPECT_EQ(d.CInstancesGlobal.PossibleCount, c.property == KSPROPERTY_PIN_GLOBALCINSTANCES ? 0u : 1u) << c.text;
    EXPECT_EQ(IsEqualGUID(pin.m_guidCategory, GUID_NULL), c.property == KSPROPERTY_PIN_CATEGORY) << c.text;
    EXPECT_EQ(pin.m_szName[0] == 0, c.property == KSPROPERTY_PIN_NAME) << c.text;
  }
  // Construction counts as success: a pin with a failed property stays listed.
  device.ks->InjectFault({KSPROPSETID_Pin, KSPROPERTY_PIN_NAME, 1}, PropertyFault::Fail(sim::kStatusUnsuccessful));
  ASSERT_EQ(filter->EnumeratePins(), S_OK);
  // Both pins are sinks with flow "out", so they belong here; pin 1 is kept although its name
  // can't be read.
  EXPECT_EQ(Ids(filter->m_listCaptureSinkPins), (std::vector<ULONG>{0, 1}));
}

// Item counts never reach past the bytes the device returned, whatever the
// header claims.
TEST_F(KsFilterTest, MultipleItemCountsAreBoundedByTheBytesReturned) {
  const Bytes two = MultipleItem({Identifier(KSINTERFACESETID_Standard, 0), Identifier(KSINTERFACESETID_Standard, 1)});
  // The header takes 8 bytes and an identifier 24. The 38 bytes of the third row leave 30 after
  // the header, which is one whole item, and 4 bytes don't even fill the header, which gives none.
  // In the second row the claim of 1000 gives way to the single item present.
  const struct {
    const char* what;
    Bytes value;
    PropertyFault fault;
    ULONG count;
  } cases[] = {
      {"honest", two, {}, 2},
      {"header claims 1000 items", MultipleItem({Identifier(KSINTERFACESETID_Standard, 0)}, 1000), {}, 1},
      {"reply cut inside the second item", two, PropertyFault::Short(sizeof(KSMULTIPLE_ITEM) + 30), 1},
      {"reply cut inside the header", two, PropertyFault::Short(4), 0},
  };
  device.AddPin(PinSpec{});
  Open();
  for (const auto& c : cases) {
    device.ks->ClearFaults();
    device.ks->SetPinValue(0, KSPROPERTY_PIN_INTERFACES, c.value);
    // Interfaces and mediums share the identifier layout, so the same bytes serve to test both
    // reads.
    device.ks->SetPinValue(0, KSPROPERTY_PIN_MEDIUMS, c.value);
    if (c.fault.kind != PropertyFault::Kind::kNone) {
      device.ks->InjectFault({KSPROPSETID_Pin, KSPROPERTY_PIN_INTERFACES, 0}, c.fault);
      device.ks->InjectFault({KSPROPSETID_Pin, KSPROPERTY_PIN_MEDIUMS, 0}, c.fault);
    }
    HRESULT hr = E_FAIL;
    CKsPin pin(filter, 0, &hr);
    EXPECT_EQ(pin.m_Desc.cInterfaces, c.count) << c.what;
    EXPECT_EQ(pin.m_Desc.cMediums, c.count) << c.what;
    // The pointer is null exactly when the count is 0, so code that reads the descriptor may test
    // either one.
    EXPECT_EQ(pin.m_Desc.pInterfaces == nullptr, c.count == 0) << c.what;
  }
}

TEST_F(KsFilterTest, PinNameStaysTerminatedInsideItsMember) {
  device.AddPin(PinSpec{});
  // 259 bytes of name with no terminator: what the read asks for exactly.
  device.ks->SetPinValue(0, KSPROPERTY_PIN_NAME, Bytes(MAX_PATH - 1, 'A'));
  Open();
  HRESULT hr = E_FAIL;
  CKsPin pin(filter, 0, &hr);
  EXPECT_EQ(hr, S_OK);
  // 259 bytes are 129 two-byte characters and one odd byte. The last element must be the
  // terminator and not that leftover byte; without it wcsnlen would return the full capacity, one
  // more than expected.
  EXPECT_EQ(wcsnlen(pin.m_szName, sizeof pin.m_szName / sizeof(WCHAR)), sizeof pin.m_szName / sizeof(WCHAR) - 1);
  // Two bytes of 0x41 read as one wide character: the device's bytes are taken as they are,
  // without conversion.
  EXPECT_EQ(pin.m_szName[0], static_cast<WCHAR>(0x4141));

  // A longer name does not fit the read at all.
  device.ks->SetPinValue(0, KSPROPERTY_PIN_NAME, Bytes(400, 'B'));
  // 400 bytes exceed the 259 the read asks for. The name is then not cut but counts as a failed
  // property: the result is 1 and the member stays empty.
  CKsPin longer(filter, 0, &hr);
  EXPECT_EQ(hr, 1);
  EXPECT_EQ(longer.m_szName[0], 0);
}

TEST_F(KsFilterTest, GenericPinInstantiatesNothing) {
  device.AddPin(PinSpec{});
  Open();
  HRESULT hr = E_FAIL;
  CKsPin pin(filter, 0, &hr);
  // Passing TRUE matters: the base class must succeed without opening a handle and without
  // recording the looped request, as the next two checks show.
  EXPECT_EQ(pin.Instantiate(TRUE), S_OK);
  EXPECT_FALSE(CKsIrpTarget::IsValidHandle(pin.m_handle));
  EXPECT_FALSE(pin.m_fLooped);
}

TEST(KsCreatePinResultTest, WindowsCodesBecomeHresults) {
  // Zero stays S_OK and a code with the top bit set passes unchanged. Other codes keep their low
  // 16 bits under 0x80070000: 0x00012345 loses the 1 and becomes 0x80072345.
  const struct {
    DWORD code;
    HRESULT hr;
  } cases[] = {
      {0, S_OK},
      {ERROR_FILE_NOT_FOUND, static_cast<HRESULT>(0x80070002)},
      {ERROR_NO_SYSTEM_RESOURCES, static_cast<HRESULT>(0x800705AA)},
      {0x00012345, static_cast<HRESULT>(0x80072345)},          // only the low 16 bits
      {0x80004005, static_cast<HRESULT>(0x80004005)},          // already an HRESULT
      {0xC0000001, static_cast<HRESULT>(0xC0000001)},
  };
  for (const auto& c : cases) EXPECT_EQ(KsHresultFromWin32Code(c.code), c.hr) << std::hex << c.code;
}

// --- Topology nodes ---

Bytes NodeList(const std::vector<GUID>& guids, long count = -1) {
  std::vector<Bytes> items;
  for (const GUID& g : guids) items.push_back(BytesOf(g));
  // The count goes into the item header separately from the data, so a caller can claim 500 nodes
  // while sending the bytes of one.
  return MultipleItem(items, count);
}

TEST_F(KsFilterTest, NodesAreListedInOrderWithTheirTypes) {
  device.ks->SetValue(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, NodeList({KSNODETYPE_DAC, KSNODETYPE_VOLUME}));
  Open();
  for (int pass = 0; pass < 2; ++pass) {  // a second enumeration replaces the first
    ASSERT_EQ(filter->EnumerateNodes(), S_OK);
    ASSERT_EQ(filter->m_listNodes.GetCount(), 2u);
    ULONG i = 0;
    for (CKsNode* node : filter->m_listNodes) {
      EXPECT_EQ(node->m_nId, i);
      // The tag is compared as four bytes in memory, so the check does not depend on how they read
      // as a number.
      EXPECT_EQ(std::memcmp(&node->m_ulTag, "NONE", 4), 0);
      // A node's ID is its position in the device's list, which is what ties ID 0 to the first
      // type sent.
      EXPECT_TRUE(IsEqualGUID(node->m_guidType, i == 0 ? KSNODETYPE_DAC : KSNODETYPE_VOLUME));
      ++i;
    }
  }
}

TEST_F(KsFilterTest, NodeListFollowsWhatTheDeviceReturned) {
  // A node is a 16-byte GUID after the 8-byte header. The reply cut to 28 bytes leaves 20, so one
  // node fits and the remaining 4 bytes are ignored. An empty list and a size of 0 are successes
  // with no nodes; only a failed query is an error.
  const struct {
    const char* what;
    Bytes value;
    PropertyFault fault;
    HRESULT hr;
    ULONG count;
  } cases[] = {
      {"header claims more nodes than sent", NodeList({KSNODETYPE_ADC}, 500), {}, S_OK, 1},
      {"reply cut short", NodeList({KSNODETYPE_ADC, KSNODETYPE_DAC, KSNODETYPE_SUM}),
       PropertyFault::Short(sizeof(KSMULTIPLE_ITEM) + 20), S_OK, 1},
      {"no nodes", NodeList({}), {}, S_OK, 0},
      {"size of 0", NodeList({}), PropertyFault::SizeAnswer(sim::kStatusBufferOverflow, 0), S_OK, 0},
      {"query fails", NodeList({KSNODETYPE_ADC}), PropertyFault::Fail(sim::kStatusUnsuccessful), E_FAIL, 0},
  };
  Open();
  for (const auto& c : cases) {
    device.ks->ClearFaults();
    device.ks->SetValue(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, c.value);
    if (c.fault.kind != PropertyFault::Kind::kNone)
      device.ks->InjectFault(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, c.fault);
    TraceCapture trace(4);
    EXPECT_EQ(filter->EnumerateNodes(), c.hr) << c.what;
    // Also proves that old nodes are removed: the row before "no nodes" leaves one in the list,
    // and the count must still fall to 0.
    EXPECT_EQ(filter->m_listNodes.GetCount(), c.count) << c.what;
    EXPECT_EQ(trace.Contains("Failed to get property KSPROPSETID_Topology.KSPROPERTY_TOPOLOGY_NODES"), FAILED(c.hr))
        << c.what;
  }
}

TEST_F(KsFilterTest, NodeListThatCannotBeStoredCompletelyIsDropped) {
  // 64 nodes make a property value of 8 + 64 * 16 = 1032 bytes. The hole made below is 256 bytes
  // larger, far too little for 64 records.
  const std::vector<GUID> many(64, KSNODETYPE_VOLUME);
  const Bytes nodes = NodeList(many);
  device.ks->SetValue(KSPROPSETID_Topology, KSPROPERTY_TOPOLOGY_NODES, nodes);
  Open();
  // A heap with room for the property buffer and a few records, not for all
  // of them: a hole a little larger than the buffer in an otherwise full heap.
  HANDLE heap = HeapCreate(0, 0, 64 * 1024);
  ASSERT_NE(heap, nullptr);
  // Reserved before the heap is filled, so that the space freed later is one contiguous block that
  // can take the property buffer.
  void* hole = HeapAlloc(heap, 0, nodes.size() + 256);
  ASSERT_NE(hole, nullptr);
  while (HeapAlloc(heap, 0, 16)) {
  }
  HeapFree(heap, 0, hole);
  // Swapped in after Open, so whatever the filter allocated while opening is not on this small
  // heap and outlives its destruction.
  KsSetHeap(heap);
  HRESULT hr = filter->EnumerateNodes();
  // Read before DestroyLists, which empties the list and would hide nodes left behind by the
  // failed enumeration.
  ULONG count = filter->m_listNodes.GetCount();
  filter->DestroyLists();  // frees on the heap that holds whatever is left
  KsSetHeap(nullptr);
  HeapDestroy(heap);
  // Checked only after the usual heap is back. A partial list is treated as a failure, not as a
  // shorter list: the nodes already stored are removed again.
  EXPECT_EQ(hr, E_FAIL);
  EXPECT_EQ(count, 0u);
}

// --- Pin instance: state, reset, stream requests ---

// The pin instance: a settable connection state and a record of the other
// requests, each answered as the test chooses.
class PinInstanceObject : public sim::ScriptedKsObject {
 public:
  struct Request {
    ULONG code;
    Bytes in;
    ULONG outSize;
  };
  std::vector<Request> requests;
  std::vector<sim::NtStatus> answers;  // one per request, in order; success when run out

 protected:
  sim::IoStatus OtherIoctl(const sim::IoRequest& r) override {
    auto in = static_cast<const uint8_t*>(r.in);
    // The input is copied because the buffer belongs to the caller and may be gone when the test
    // looks at the record.
    requests.push_back({r.code, Bytes(in, in + r.inSize), r.outSize});
    // The request was recorded just above, so its own index is size() - 1. With two answers set,
    // the third request finds size 3 > 2 and gets success.
    sim::NtStatus s = requests.size() <= answers.size() ? answers[requests.size() - 1] : sim::kStatusSuccess;
    return {s, 0};
  }
};

class KsPinInstanceTest : public KsFilterTest {
 protected:
  void SetUp() override {
    // The pin must exist on the device before the CKsPin is constructed, as the constructor reads
    // its properties through the opened filter.
    device.AddPin(PinSpec{});
    Open();
    HRESULT hr = E_FAIL;
    pin = new CKsPin(filter, 0, &hr);
    instance->SetValueOf(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSSTATE_STOP, true);
  }
  void TearDown() override {
    // Deleted before the filter, because the pin keeps a pointer to it. The pin was built directly
    // and is in no list, so the filter would not delete it.
    delete pin;
    KsFilterTest::TearDown();
  }
  // What KsCreatePin would have given.
  void Attach() { pin->m_handle = sim::AttachHandle(instance); }
  KSSTATE DeviceState() {
    KSSTATE s;
    Bytes v = instance->Value(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE);
    std::memcpy(&s, v.data(), sizeof s);
    return s;
  }

  // The fixture shares ownership of the object, so tests can still read its state and request
  // counts after the pin has closed its handle.
  std::shared_ptr<PinInstanceObject> instance = std::make_shared<PinInstanceObject>();
  CKsPin* pin = nullptr;
};

TEST_F(KsPinInstanceTest, SetStateRemembersOnlyWhatTheDeviceTook) {
  Attach();
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
  EXPECT_EQ(pin->m_nState, KSSTATE_RUN);
  EXPECT_EQ(DeviceState(), KSSTATE_RUN);

  // Injected only after RUN was accepted, so the failed change has a known earlier state to fall
  // back on.
  instance->InjectFault(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE,
                        PropertyFault::Fail(sim::kStatusDeviceNotConnected));
  TraceCapture trace(1);
  EXPECT_EQ(pin->SetState(KSSTATE_PAUSE), E_FAIL);
  // m_nState mirrors the last state the device accepted. If it moved to PAUSE here, it would no
  // longer match the device.
  EXPECT_EQ(pin->m_nState, KSSTATE_RUN);
  EXPECT_EQ(trace.Lines(), std::vector<std::string>{"Failed to Set Pin State"});
}

TEST_F(KsPinInstanceTest, ClosePinStopsThenClosesAndIsHarmlessWithoutAnInstance) {
  pin->ClosePin();  // never instantiated: no request at all
  EXPECT_EQ(instance->RequestCount(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE), 0);

  Attach();
  ASSERT_EQ(pin->SetState(KSSTATE_RUN), S_OK);
  // Kept because ClosePin resets the member, and the lookup below needs the old value to show that
  // the handle was really closed.
  HANDLE h = pin->m_handle;
  pin->ClosePin();
  EXPECT_EQ(DeviceState(), KSSTATE_STOP);
  EXPECT_EQ(pin->m_nState, KSSTATE_STOP);
  EXPECT_FALSE(CKsIrpTarget::IsValidHandle(pin->m_handle));
  EXPECT_EQ(sim::LookupHandle(h), nullptr);
  pin->ClosePin();
  // One request set RUN and one set STOP during the first close. The repeated ClosePin found no
  // valid handle and added none.
  EXPECT_EQ(instance->RequestCount(KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE), 2);
}

TEST_F(KsPinInstanceTest, ResetIssuesBeginAndEndWhateverTheFirstAnswers) {
  // The end request alone decides the result: a failed begin is traced but still gives S_OK if the
  // end succeeds. The end is sent even after a failed begin.
  const struct {
    sim::NtStatus begin, end;
    HRESULT hr;
    size_t errors;
  } cases[] = {
      {sim::kStatusSuccess, sim::kStatusSuccess, S_OK, 0},
      {sim::kStatusUnsuccessful, sim::kStatusSuccess, S_OK, 1},
      {sim::kStatusSuccess, sim::kStatusUnsuccessful, E_FAIL, 1},
      {sim::kStatusUnsuccessful, sim::kStatusUnsuccessful, E_FAIL, 2},
  };
  Attach();
  for (const auto& c : cases) {
    // Answers are matched by the number of recorded requests, so the record must be emptied for
    // the new pair to start at index 0.
    instance->requests.clear();
    instance->answers = {c.begin, c.end};
    TraceCapture trace(1);
    EXPECT_EQ(pin->Reset(), c.hr);
    // Fatal, because the checks after it index both requests.
    ASSERT_EQ(instance->requests.size(), 2u);
    EXPECT_EQ(instance->requests[0].code, static_cast<ULONG>(IOCTL_KS_RESET_STATE));
    EXPECT_EQ(instance->requests[0].in, BytesOf(KSRESET_BEGIN));
    EXPECT_EQ(instance->requests[1].in, BytesOf(KSRESET_END));
    EXPECT_EQ(instance->requests[1].outSize, 0u);
    EXPECT_EQ(trace.Lines(), std::vector<std::string>(c.errors, "IOCTL_KS_RESET_STATE failed"));
  }
}

TEST_F(KsPinInstanceTest, StreamRequestsAreQueuedWithoutWaiting) {
  Attach();
  KSSTREAM_HEADER header = {};
  header.Size = sizeof header;
  OVERLAPPED ov = {};
  // A manual-reset event, so it stays signaled until ResetEvent is called.
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);

  EXPECT_EQ(pin->WriteData(&header, &ov), S_OK);
  EXPECT_EQ(pin->ReadData(&header, &ov), S_OK);
  ASSERT_EQ(instance->requests.size(), 2u);
  EXPECT_EQ(instance->requests[0].code, static_cast<ULONG>(IOCTL_KS_WRITE_STREAM));
  EXPECT_EQ(instance->requests[1].code, static_cast<ULONG>(IOCTL_KS_READ_STREAM));
  for (const auto& r : instance->requests) {
    // The stream header travels as the output buffer for writes as well as reads, and the input
    // buffer stays empty.
    EXPECT_TRUE(r.in.empty());
    EXPECT_EQ(r.outSize, sizeof header);
  }

  // A request that pends is queued: success, and the event tells the rest.
  instance->InjectIoctlFault(IOCTL_KS_WRITE_STREAM, PropertyFault::Pend(20000));
  // The earlier requests may have left the event signaled, and the wait below would then return at
  // once without proving that the pending write completed.
  ResetEvent(ov.hEvent);
  EXPECT_EQ(pin->WriteData(&header, &ov), S_OK);
  EXPECT_EQ(WaitForSingleObject(ov.hEvent, 5000), WAIT_OBJECT_0);

  // The pending fault has to go first, so that the next write gets a scripted answer.
  instance->ClearFaults();
  // Positions are counted from the requests recorded so far, so the two failures hit the next
  // write and read whether or not the pending write was recorded. Earlier entries are only filler.
  instance->answers.assign(instance->requests.size() + 2, sim::kStatusSuccess);
  instance->answers[instance->requests.size()] = sim::kStatusUnsuccessful;      // ERROR_GEN_FAILURE
  instance->answers[instance->requests.size() + 1] = sim::kStatusUnsuccessful;
  TraceCapture trace(1);
  EXPECT_EQ(pin->WriteData(&header, &ov), E_FAIL);
  EXPECT_EQ(pin->ReadData(&header, &ov), E_FAIL);
  EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"CKsPin::WriteData's DeviceIoControl Failed!  Error=0x0x00001f",
                                                     "DeviceIoControl Failed!  Error=0x0000001f"}));
  CloseHandle(ov.hEvent);
}

}  // namespace

}  // namespace orvi
