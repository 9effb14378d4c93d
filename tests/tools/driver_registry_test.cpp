// Reading the installed drivers from HKEY_LOCAL_MACHINE\Software\ASIO, with
// entries written here the many ways installers write them. The process's
// HKEY_LOCAL_MACHINE is a private key of its own while a test runs: a listing
// that walks the real key by index skips an entry whenever a program beside it
// (another test, a regsvr32) deletes a key that sorts before it.
#include "tools/asiohost/driver_registry.h"

#include "platform/registry_key.h"

#include <windows.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using orvi::host::ChooseDriver;
using orvi::host::ClsidText;
using orvi::host::InstalledDriver;
using orvi::host::ParseClsid;
using orvi::host::ReadInstalledDrivers;
using testing::HasSubstr;

// One id in both forms, so that a test can write the text and expect the value. The text is 38
// characters long, which the size cases below count on.
constexpr char kClsidText[] = "{5E1F0A2B-3C4D-4E5F-8A9B-ACBDCEDFE0F1}";
constexpr CLSID kClsid = {0x5e1f0a2b, 0x3c4d, 0x4e5f, {0x8a, 0x9b, 0xac, 0xbd, 0xce, 0xdf, 0xe0, 0xf1}};

// Widens character by character, which is right for ASCII only; the names and ids used here are
// ASCII.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// One driver's key below Software\ASIO. The writers differ in the registry call they use and in
// who decides the size of the data, since a reader must cope with sizes that do not match the
// text.
class Entry {
 public:
  // The path is built from m_name because the parameter has already been moved from. This needs
  // m_name to stay declared before m_path, as members are initialised in the order of their
  // declaration.
  explicit Entry(std::string name) : m_name(std::move(name)), m_path(std::string("Software\\ASIO\\") + m_name) {}
  void Narrow(const char* value, const std::string& text) {
    Set(REG_SZ, value, text.c_str(), text.size() + 1, false);
  }
  // The caller gives the size in bytes, so a value can stop short of its terminator or in the
  // middle of a character: for the 38-character id, 76 bytes leave the terminator out and 77 take
  // in half of it.
  void Wide(const char* value, const std::wstring& text, size_t bytes) {
    Set(REG_SZ, value, text.c_str(), bytes, true);
  }
  void Wide(const char* value, const std::wstring& text) { Wide(value, text, (text.size() + 1) * sizeof(wchar_t)); }
  void Raw(const char* value, DWORD type, const void* data, size_t size) { Set(type, value, data, size, false); }
  // Makes the key without a value. The writers do not need it first, as setting a value creates a
  // missing key.
  void Create() {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(h);
  }
  void Delete() const { RegDeleteTreeA(HKEY_LOCAL_MACHINE, m_path.c_str()); }
  const std::string& name() const { return m_name; }

 private:
  // The global Wide is called with its scope because the member functions of that name hide it in
  // here. ASSERT_EQ needs a function that returns void, and on a failure it leaves this function
  // only, not the test that called it.
  void Set(DWORD type, const char* value, const void* data, size_t size, bool wide) {
    LONG rc = wide ? RegSetKeyValueW(HKEY_LOCAL_MACHINE, ::Wide(m_path).c_str(), ::Wide(value).c_str(), type, data,
                                     static_cast<DWORD>(size))
                   : RegSetKeyValueA(HKEY_LOCAL_MACHINE, m_path.c_str(), value, type, data, static_cast<DWORD>(size));
    ASSERT_EQ(rc, ERROR_SUCCESS) << value;
  }
  std::string m_name;
  std::string m_path;
};

struct EntryCase {
  const char* what;
  std::function<void(Entry&)> write;
  bool usable;
  const char* problem;  // part of the reason it is not usable
};

// Gives each test an empty HKEY_LOCAL_MACHINE that lies below HKEY_CURRENT_USER. Tests add entries
// with NewEntry, fill them, and read them back with Found, which goes through the real listing.
class DriverRegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    RegDeleteTreeA(HKEY_CURRENT_USER, m_private.c_str());  // left by a process of the same id that crashed
    m_machine = orvi::RegistryKey::Create(HKEY_CURRENT_USER, m_private.c_str(), KEY_ALL_ACCESS);
    ASSERT_TRUE(m_machine);
    // From here on this process reaches the private key wherever it names HKEY_LOCAL_MACHINE, the
    // reader under test included. The private key therefore has to be made first, through
    // HKEY_CURRENT_USER.
    ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, m_machine.get()), ERROR_SUCCESS);
    // Software\ASIO, as on every machine with a driver.
    ASSERT_TRUE(orvi::RegistryKey::Create(HKEY_LOCAL_MACHINE, "Software\\ASIO", KEY_READ));
  }
  void TearDown() override {
    // The entries are deleted while the override still stands: they name HKEY_LOCAL_MACHINE, which
    // is the machine's real key again after the next call. After a fatal failure in SetUp this
    // still runs, with no entries to delete.
    for (const Entry& e : m_entries) e.Delete();
    RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr);
    m_machine.reset();
    RegDeleteTreeA(HKEY_CURRENT_USER, m_private.c_str());
  }
  Entry& NewEntry(const std::string& suffix) {
    m_entries.emplace_back("OrviHostTest-" + suffix);
    return m_entries.back();
  }
  // Our entry as the reader found it among all installed.
  InstalledDriver Found(const Entry& e) {
    std::vector<InstalledDriver> drivers;
    std::string error;
    // One odd entry must not fail the listing as a whole: the reader is expected to return true
    // and to give the reason in the entry itself.
    EXPECT_TRUE(ReadInstalledDrivers(drivers, error)) << error;
    for (const InstalledDriver& d : drivers)
      if (d.name == e.name()) return d;
    // A missing entry fails the test without ending it; the caller goes on with an empty result.
    ADD_FAILURE() << e.name() << " not listed";
    return {};
  }

 private:
  // The process id keeps test programs that run side by side out of each other's keys.
  const std::string m_private = "Software\\OrviHostTest" + std::to_string(GetCurrentProcessId());
  orvi::RegistryKey m_machine;
  std::deque<Entry> m_entries;  // keeps references to earlier entries valid
};

class DriverEntryTest : public DriverRegistryTest, public testing::WithParamInterface<EntryCase> {};

// Runs once for each entry case: the case writes the key, the listing reads it, and the outcome is
// either the exact id with an empty problem or a problem containing the expected words.
TEST_P(DriverEntryTest, EntryIsReadWithItsClsidOrTheReasonItHasNone) {
  const EntryCase& c = GetParam();
  Entry& e = NewEntry("entry");
  c.write(e);
  InstalledDriver d = Found(e);
  EXPECT_EQ(d.usable, c.usable) << d.problem;
  if (c.usable) {
    EXPECT_EQ(d.clsid, kClsid);
    EXPECT_EQ(d.problem, "");
  } else {
    EXPECT_THAT(d.problem, HasSubstr(c.problem));
  }
}

// At namespace scope, so the lambdas below can use it without a capture and still convert to the
// plain function each case stores.
const std::wstring kWideClsid = Wide(kClsidText);

// The last lambda turns each label into a part of the test's name, so labels must be unique and
// made of letters, digits and underscores. The overlong value has 38 + 2000 characters against a
// limit of 64. The unterminated narrow one is stored with 38 bytes, exactly the id, while the byte
// after them is a brace.
INSTANTIATE_TEST_SUITE_P(
    Entries, DriverEntryTest,
    testing::Values(
        EntryCase{"narrow", [](Entry& e) { e.Narrow("CLSID", kClsidText); }, true, ""},
        EntryCase{"wide", [](Entry& e) { e.Wide("CLSID", kWideClsid); }, true, ""},
        EntryCase{"lower_case", [](Entry& e) { e.Narrow("CLSID", "{5e1f0a2b-3c4d-4e5f-8a9b-acbdcedfe0f1}"); }, true,
                  ""},
        EntryCase{"no_clsid", [](Entry& e) { e.Narrow("Driver", "C:\\x.dll"); }, false, "no CLSID value"},
        EntryCase{"empty_key", [](Entry& e) { e.Create(); }, false, "no CLSID value"},
        EntryCase{"garbage", [](Entry& e) { e.Narrow("CLSID", "OrviQ72.Driver"); }, false,
                  "the CLSID value \"OrviQ72.Driver\" is not a CLSID"},
        EntryCase{"no_braces", [](Entry& e) { e.Narrow("CLSID", "5E1F0A2B-3C4D-4E5F-8A9B-ACBDCEDFE0F1"); }, false,
                  "is not a CLSID"},
        EntryCase{"trailing_text", [](Entry& e) { e.Narrow("CLSID", std::string(kClsidText) + " "); }, false,
                  "is not a CLSID"},
        EntryCase{"dword",
                  [](Entry& e) {
                    DWORD v = 1;
                    e.Raw("CLSID", REG_DWORD, &v, sizeof v);
                  },
                  false, "the CLSID value is not a string (registry type 4)"},
        EntryCase{"binary",
                  [](Entry& e) { e.Raw("CLSID", REG_BINARY, kWideClsid.c_str(), (kWideClsid.size() + 1) * 2); },
                  false, "is not a string"},
        EntryCase{"overlong", [](Entry& e) { e.Narrow("CLSID", std::string(kClsidText) + std::string(2000, ' ')); },
                  false, "the CLSID value is longer than 64 characters"},
        // The registry adds the terminator when the byte after the data is one, so
        // the text given here goes on past the value's size.
        EntryCase{"unterminated_wide", [](Entry& e) { e.Wide("CLSID", kWideClsid + L"}", kWideClsid.size() * 2); },
                  false,
                  "the CLSID value is not a terminated string"},
        EntryCase{"unterminated_narrow",
                  [](Entry& e) { e.Raw("CLSID", REG_SZ, (std::string(kClsidText) + "}").c_str(), 38); }, false,
                  "the CLSID value is not a terminated string"},
        EntryCase{"odd_size", [](Entry& e) { e.Wide("CLSID", kWideClsid, kWideClsid.size() * 2 + 1); }, false,
                  "is not a terminated string"}),
    [](const testing::TestParamInfo<EntryCase>& p) { return std::string(p.param.what); });

TEST_F(DriverRegistryTest, DllPathAndDescriptionComeAlongWhenReadable) {
  Entry& good = NewEntry("good");
  good.Narrow("CLSID", kClsidText);
  good.Narrow("Driver", "C:\\Windows\\System32\\OrviQ72ASIO.dll");
  good.Wide("Description", L"Orvi Q-72 ASIO");
  Entry& longPath = NewEntry("longpath");
  longPath.Narrow("CLSID", kClsidText);
  // 3 + 400 + 4 = 407 characters, over the limit of 260 that the note below names.
  longPath.Narrow("Driver", "C:\\" + std::string(400, 'd') + ".dll");
  longPath.Narrow("Description", std::string(300, 'x'));

  InstalledDriver d = Found(good);
  EXPECT_EQ(d.dllPath, "C:\\Windows\\System32\\OrviQ72ASIO.dll");
  EXPECT_EQ(d.dllNote, "");
  EXPECT_EQ(d.description, "Orvi Q-72 ASIO");

  // The two long values are treated differently: the path is left empty with a note that says why,
  // the description is just left empty.
  d = Found(longPath);
  EXPECT_TRUE(d.usable) << "a DLL path that cannot be read does not stop creating the driver";
  EXPECT_EQ(d.dllPath, "");
  EXPECT_EQ(d.dllNote, "the Driver value is longer than 260 characters");
  EXPECT_EQ(d.description, "");
}

TEST(Clsid, RegistryFormOnly) {
  CLSID c{};
  ASSERT_TRUE(ParseClsid(kClsidText, c));
  EXPECT_EQ(c, kClsid);
  EXPECT_EQ(ClsidText(c), kClsidText);
  // Several of these have the right length of 38 and fail only by their content: a dash out of
  // place, a G, or a space or plus sign, which number parsers such as strtoul would accept in
  // front of a digit.
  const char* const kRefused[] = {
      "",
      "{}",
      "{5E1F0A2B-3C4D-4E5F-8A9B-ACBDCEDFE0F}",    // one digit short
      "{5E1F0A2B-3C4D-4E5F-8A9B-ACBDCEDFE0F12}",  // one too many
      "(5E1F0A2B-3C4D-4E5F-8A9B-ACBDCEDFE0F1)",
      "{5E1F0A2B-3C4D-4E5F-8A9BACBDCEDFE0F1-}",
      "{5E1F0A2G-3C4D-4E5F-8A9B-ACBDCEDFE0F1}",
      "{5E1F0A2B-3C4D-4E5F-8A9B-ACBDCEDFE0 1}",
      "{+E1F0A2B-3C4D-4E5F-8A9B-ACBDCEDFE0F1}",
  };
  for (const char* text : kRefused) {
    // Starts from a known value to show that a refused text leaves the caller's CLSID as it was.
    CLSID untouched = kClsid;
    EXPECT_FALSE(ParseClsid(text, untouched)) << text;
    EXPECT_EQ(untouched, kClsid) << text;
  }
}

struct ChoiceCase {
  std::vector<const char*> installed;
  const char* requested;
  const char* chosen;  // null: none, with `error`
  const char* error;
};

// A requested name must match in full but in any case: "other" finds "Other", "OrviQ7" does not
// find "OrviQ72". Without a request, a single driver is taken whatever its name; among several,
// the one with the product's name is, and if there is none the choice is left to the user.
TEST(ChooseDriver, ByNameOrTheOnlyOneOrTheProductsOwn) {
  const ChoiceCase kCases[] = {
      {{}, "", nullptr, "no ASIO driver is installed"},
      {{}, "OrviQ72", nullptr, "no ASIO driver named OrviQ72 is installed"},
      {{"Other"}, "", "Other", ""},
      {{"Other", "OrviQ72"}, "", "OrviQ72", ""},
      {{"Other", "orviq72"}, "", "orviq72", ""},
      {{"Other", "OrviQ72"}, "other", "Other", ""},
      {{"Other", "Third"}, "", nullptr,
       "several ASIO drivers are installed and none is named OrviQ72; choose one with --driver"},
      {{"OrviQ72"}, "NoSuchDriver", nullptr, "no ASIO driver named NoSuchDriver is installed"},
      {{"OrviQ72"}, "OrviQ7", nullptr, "no ASIO driver named OrviQ7 is installed"},
  };
  for (const ChoiceCase& c : kCases) {
    std::vector<InstalledDriver> drivers;
    // Only the name is filled in, as these cases choose by name alone.
    for (const char* n : c.installed) drivers.push_back(InstalledDriver{n});
    std::string error;
    const InstalledDriver* d = ChooseDriver(drivers, c.requested, "OrviQ72", error);
    SCOPED_TRACE(std::string("requested \"") + c.requested + "\" among " + std::to_string(c.installed.size()));
    if (c.chosen) {
      ASSERT_NE(d, nullptr) << error;
      // Compares with the installed spelling, not the requested one: asking for "other" must give
      // "Other".
      EXPECT_EQ(d->name, c.chosen);
    } else {
      EXPECT_EQ(d, nullptr);
      EXPECT_EQ(error, c.error);
    }
  }
}

}  // namespace
