// Registering the driver for ASIO hosts and COM, in-process with product names
// of this test alone (the registry is shared by every test process).
#include "asio/registration.h"

#include <windows.h>
#include <objbase.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using orvi::RegisterDriver;
using orvi::UnregisterDriver;

// The process id keeps test processes running side by side apart, and the counter keeps products
// within one process apart: process 4321 gets OrviRegTest4321x1, then OrviRegTest4321x2. The name
// holds no backslash, so it addresses one key directly under Software\ASIO.
std::string UniqueProduct() {
  static int n = 0;
  return "OrviRegTest" + std::to_string(GetCurrentProcessId()) + "x" + std::to_string(++n);
}

// Result of Read. `present` turns true only when both the size query and the data read succeeded;
// a missing value leaves `data` empty, so comparing `data` with non-empty expected bytes fails for
// it too.
struct Value {
  bool present = false;
  DWORD type = REG_NONE;
  std::vector<uint8_t> data;
};

// A value's type and bytes; `wide` reads strings as Unicode (how the CLSID
// value is written), else as ANSI.
Value Read(HKEY root, const std::string& key, const char* name, bool wide = false) {
  Value v;
  // Widens character by character, which is right for ASCII only; the key and value names used
  // here are ASCII.
  const std::wstring wkey(key.begin(), key.end());
  const std::wstring wname = name ? std::wstring(name, name + std::strlen(name)) : std::wstring();
  auto get = [&](void* data, DWORD* size) {
    // RRF_RT_ANY accepts whatever type is stored, so the caller can check the type itself, and
    // RRF_NOEXPAND keeps environment references unexpanded. A null name reads the key's default
    // value.
    return wide ? RegGetValueW(root, wkey.c_str(), name ? wname.c_str() : nullptr, RRF_RT_ANY | RRF_NOEXPAND,
                               &v.type, data, size)
                : RegGetValueA(root, key.c_str(), name, RRF_RT_ANY | RRF_NOEXPAND, &v.type, data, size);
  };
  // Two passes: the first call, without a buffer, yields the size to allocate, and the second
  // fills the buffer.
  DWORD size = 0;
  if (get(nullptr, &size) != ERROR_SUCCESS) return v;
  v.data.resize(size);
  if (get(v.data.data(), &size) != ERROR_SUCCESS) return v;
  // The size query may ask for more room than the value takes, so the buffer is cut to the size
  // the second call reports; byte-exact comparisons depend on it.
  v.data.resize(size);
  v.present = true;
  return v;
}

// Writes raw bytes; strings as Unicode, so that they arrive as given.
void SetRaw(HKEY root, const std::string& key, const char* name, DWORD type, const std::vector<uint8_t>& data) {
  const std::wstring wkey(key.begin(), key.end());
  const std::wstring wname(name, name + std::strlen(name));
  // Stores exactly the bytes given and adds no NUL, which lets a test write unterminated,
  // odd-sized or empty strings. A failed ASSERT leaves only this helper; the calling test runs on.
  ASSERT_EQ(RegSetKeyValueW(root, wkey.c_str(), wname.c_str(), type, data.data(), static_cast<DWORD>(data.size())),
            ERROR_SUCCESS);
}

std::vector<uint8_t> Bytes(const void* p, size_t size) {
  const auto* b = static_cast<const uint8_t*>(p);
  return {b, b + size};
}
// c_str() guarantees a NUL after the last character, so the extra element is valid to read:
// "Apartment" gives 10 bytes, and a braced GUID in WideSz gives 39 * 2 = 78.
std::vector<uint8_t> NarrowSz(const std::string& s) { return Bytes(s.c_str(), s.size() + 1); }
std::vector<uint8_t> WideSz(const std::wstring& s) { return Bytes(s.c_str(), (s.size() + 1) * sizeof(wchar_t)); }

// Looks in the view of the running test's own architecture. Any failure to open the key counts as
// not existing, not just a missing key.
bool KeyExists(HKEY root, const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}

std::wstring GuidText(const GUID& guid) {
  // A braced GUID is 38 characters, 32 hex digits with 4 hyphens and 2 braces, and the NUL makes
  // 39.
  wchar_t text[39];
  StringFromGUID2(guid, text, 39);
  return text;
}
// Path of the class relative to HKEY_CLASSES_ROOT, with its "CLSID\" prefix, which TearDown cuts
// off again. Narrowing each character loses nothing because GUID text is ASCII.
std::string ClassKey(const GUID& guid) {
  std::string path = "CLSID\\";
  for (wchar_t c : GuidText(guid)) path += static_cast<char>(c);
  return path;
}

// The registry view the driver of the other architecture registers in.
#if defined(_WIN64)
constexpr REGSAM kOtherView = KEY_WOW64_32KEY;
#else
constexpr REGSAM kOtherView = KEY_WOW64_64KEY;
#endif

// A string value in the other view; "" when missing.
std::string ReadOtherView(HKEY root, const std::string& key, const char* name) {
  // The zeroed buffer is one byte larger than the size passed on, so the text ends in a NUL even
  // when the stored value has none. A value of more than 299 bytes fails the query and reads as
  // "".
  char text[300] = {};
  DWORD size = sizeof text - 1;
  HKEY h = nullptr;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE | kOtherView, &h) != ERROR_SUCCESS) return "";
  const LONG rc = RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  RegCloseKey(h);
  return rc == ERROR_SUCCESS ? std::string(text) : "";
}

// Plays the part of the other architecture's driver by writing straight into its view. Missing
// parent keys are created on the way, and a null name sets the default value.
void WriteOtherView(HKEY root, const std::string& key, const char* name, const std::string& value) {
  HKEY h = nullptr;
  ASSERT_EQ(RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE | kOtherView, nullptr, &h, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(h);
}

void DeleteOtherViewTree(HKEY root, const std::string& parent, const std::string& key) {
  HKEY h = nullptr;
  // A missing parent means there is nothing to delete. The results of the deletions below are
  // ignored as well, so cleanup can call this for keys that were never made.
  if (RegOpenKeyExA(root, parent.c_str(), 0, KEY_ALL_ACCESS | kOtherView, &h) != ERROR_SUCCESS) return;
  RegDeleteTreeA(h, key.c_str());
  RegDeleteKeyExA(h, key.c_str(), kOtherView, 0);
  RegCloseKey(h);
}

// Registry keys outlive the process, so the fixture records what a test creates and TearDown
// deletes it, also after a failed assertion. Products are recorded by NewProduct and classes by
// EntryClass; a test that makes other keys or classes has to add them to the lists itself.
class RegistrationTest : public testing::Test {
 protected:
  void TearDown() override {
    for (const std::string& p : products) DeleteOtherViewTree(HKEY_LOCAL_MACHINE, "Software\\ASIO", p);
    // substr(6) drops the six characters of "CLSID\", leaving the braced GUID as the key name
    // below the parent.
    for (const GUID& g : classes) DeleteOtherViewTree(HKEY_CLASSES_ROOT, "CLSID", ClassKey(g).substr(6));
    for (const std::string& p : products) {
      // The class a product's entry names, also where the test never asked.
      const Value v = Read(HKEY_LOCAL_MACHINE, EntryKey(p), "CLSID", true);
      GUID named;
      // 39 wide characters are the braced GUID and its NUL. A missing entry has empty data and
      // stops at the size test, so `named` is used only after a successful parse. This has to run
      // before the entry is deleted below, since the entry is what leads to the class.
      if (v.data.size() == 39 * sizeof(wchar_t) &&
          CLSIDFromString(reinterpret_cast<const wchar_t*>(v.data.data()), &named) == NOERROR)
        RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey(named).c_str());
      RegDeleteTreeA(HKEY_LOCAL_MACHINE, ("Software\\ASIO\\" + p).c_str());
      RegDeleteTreeA(HKEY_CURRENT_USER, ("Software\\ASIO\\" + p).c_str());
    }
    // Covers classes that no entry names any more, such as the first one after a second
    // registration, or one whose entry was overwritten or removed by the test.
    for (const GUID& g : classes) RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey(g).c_str());
    for (const std::string& k : extraClassesRootKeys) RegDeleteTreeA(HKEY_CLASSES_ROOT, k.c_str());
  }

  std::string NewProduct() {
    // Recorded before the name is handed out, so that cleanup covers the product however far the
    // test gets.
    products.push_back(UniqueProduct());
    return products.back();
  }
  static std::string EntryKey(const std::string& p) { return "Software\\ASIO\\" + p; }

  // The class identifier the product's entry names; fails the test when it
  // holds none in registry form.
  GUID EntryClass(const std::string& p) {
    GUID guid = GUID_NULL;
    Value v = Read(HKEY_LOCAL_MACHINE, EntryKey(p), "CLSID", true);
    // EXPECT, not ASSERT: gtest's fatal assertions need a function returning void. On a value of
    // the wrong size the result stays GUID_NULL.
    EXPECT_TRUE(v.present && v.type == REG_SZ && v.data.size() == 39 * sizeof(wchar_t)) << p;
    if (v.data.size() == 39 * sizeof(wchar_t)) {
      // Takes the 38 characters without the stored NUL; the wstring supplies its own terminator
      // for the parser.
      std::wstring text(reinterpret_cast<const wchar_t*>(v.data.data()), 38);
      EXPECT_EQ(CLSIDFromString(text.c_str(), &guid), NOERROR);
      classes.push_back(guid);
    }
    return guid;
  }

  void Register(const std::string& p) { ASSERT_EQ(RegisterDriver(path.c_str(), p.c_str()), S_OK); }

  // A product with user settings (a value and a nested key).
  void AddUserSettings(const std::string& p) {
    // The nested key matters: RegDeleteKey refuses a key that has subkeys, so removing these
    // settings takes a recursive delete. The number stored is arbitrary to the tests, which look
    // only at whether the value or key is there.
    const std::string key = EntryKey(p);
    DWORD rate = 96000;
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, key.c_str(), "SampleRate", REG_DWORD, &rate, sizeof rate),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueA(HKEY_CURRENT_USER, (key + "\\Nested").c_str(), "BufferSize", REG_DWORD, &rate,
                              sizeof rate),
              ERROR_SUCCESS);
  }

  const std::string path = "C:\\Program Files\\Orvi\\OrviQ72ASIO.dll";
  std::vector<std::string> products;
  std::vector<GUID> classes;
  std::vector<std::string> extraClassesRootKeys;
};

TEST_F(RegistrationTest, WritesTheDriverListEntryAndTheClassKey) {
  const std::string product = NewProduct();
  Register(product);

  const GUID guid = EntryClass(product);
  // EntryClass returns GUID_NULL when it finds no usable value; stopping here keeps the checks
  // below from looking up a class that was never read.
  ASSERT_FALSE(IsEqualGUID(guid, GUID_NULL));
  EXPECT_EQ(Read(HKEY_LOCAL_MACHINE, EntryKey(product), "CLSID", true).data, WideSz(GuidText(guid)))
      << "registry form, upper-case hex in braces, with its NUL";
  Value driver = Read(HKEY_LOCAL_MACHINE, EntryKey(product), "Driver");
  EXPECT_EQ(driver.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(driver.data, NarrowSz(path));

  const std::string classKey = ClassKey(guid);
  struct Expected {
    std::string key;
    const char* name;
    std::vector<uint8_t> data;
  };
  // The null name is the default value of InprocServer32, where COM finds the DLL to load.
  const Expected expected[] = {
      {classKey, "FriendlyName", NarrowSz(product)},
      {classKey + "\\InprocServer32", nullptr, NarrowSz(path)},
      {classKey + "\\InprocServer32", "ThreadingModel", NarrowSz("Apartment")},
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.key + " " + (e.name ? e.name : "(default)"));
    Value v = Read(HKEY_CLASSES_ROOT, e.key, e.name);
    EXPECT_TRUE(v.present);
    EXPECT_EQ(v.type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(v.data, e.data);
  }
  // Nine letters and the NUL: the terminator is part of the stored size.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, classKey + "\\InprocServer32", "ThreadingModel").data.size(), 10u);
}

TEST_F(RegistrationTest, RegisteringAgainMakesANewClassAndUnregisterRemovesOnlyTheCurrentOne) {
  const std::string product = NewProduct();
  Register(product);
  // Has to be read before the second registration, which overwrites the entry's CLSID; afterwards
  // nothing in the entry leads to the first class.
  const GUID first = EntryClass(product);
  Register(product);
  const GUID second = EntryClass(product);
  ASSERT_FALSE(IsEqualGUID(first, second));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(first) + "\\InprocServer32"));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(second) + "\\InprocServer32"));

  EXPECT_EQ(UnregisterDriver(product.c_str()), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey(product)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(second)));
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(first))) << "only the entry's class is known as ours";
}

// The drivers of the two architectures register in their own views under one
// class identifier, and neither touches the other's keys; the user's
// settings, which both read, go with the last of them.
TEST_F(RegistrationTest, BothArchitecturesShareOneClassAndNeitherTouchesTheOthersKeys) {
  const std::string product = NewProduct();
  GUID theirs;
  ASSERT_EQ(CoCreateGuid(&theirs), S_OK);
  // Recorded by hand because EntryClass has not seen this class yet; TearDown then clears it from
  // both views even if the test stops early.
  classes.push_back(theirs);
  const std::wstring wide = GuidText(theirs);
  const std::string theirText(wide.begin(), wide.end());
  const std::string theirPath = "C:\\Program Files\\Orvi\\Other\\OrviQ72ASIO.dll";
  WriteOtherView(HKEY_LOCAL_MACHINE, EntryKey(product), "CLSID", theirText);
  WriteOtherView(HKEY_LOCAL_MACHINE, EntryKey(product), "Driver", theirPath);
  WriteOtherView(HKEY_CLASSES_ROOT, ClassKey(theirs) + "\\InprocServer32", nullptr, theirPath);
  AddUserSettings(product);

  // Comes after the writes to the other view, because the class identifier is expected to be taken
  // from the entry found there.
  Register(product);
  EXPECT_TRUE(IsEqualGUID(EntryClass(product), theirs)) << "the other architecture's class";
  // The same key path holds a different DLL path in each view, so the next three checks together
  // show that registering wrote to its own view alone.
  EXPECT_EQ(Read(HKEY_CLASSES_ROOT, ClassKey(theirs) + "\\InprocServer32", nullptr).data, NarrowSz(path));
  EXPECT_EQ(ReadOtherView(HKEY_LOCAL_MACHINE, EntryKey(product), "Driver"), theirPath);
  EXPECT_EQ(ReadOtherView(HKEY_CLASSES_ROOT, ClassKey(theirs) + "\\InprocServer32", nullptr), theirPath);

  EXPECT_EQ(UnregisterDriver(product.c_str()), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey(product)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(theirs)));
  EXPECT_EQ(ReadOtherView(HKEY_LOCAL_MACHINE, EntryKey(product), "CLSID"), theirText);
  EXPECT_EQ(ReadOtherView(HKEY_CLASSES_ROOT, ClassKey(theirs) + "\\InprocServer32", nullptr), theirPath);
  // HKEY_CURRENT_USER\Software is not split into views, so one copy of the settings serves both
  // architectures.
  EXPECT_TRUE(Read(HKEY_CURRENT_USER, EntryKey(product), "SampleRate").present)
      << "the other architecture's driver still reads the settings";

  // Once the other driver is gone too, a registration makes a class of its
  // own and its removal takes the settings.
  DeleteOtherViewTree(HKEY_LOCAL_MACHINE, "Software\\ASIO", product);
  // Only the other view's ASIO entry was deleted; its class key is still there. The new class
  // expected below therefore shows that sharing follows the entry and not a leftover class key.
  Register(product);
  EXPECT_FALSE(IsEqualGUID(EntryClass(product), theirs));
  EXPECT_EQ(UnregisterDriver(product.c_str()), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, EntryKey(product)));
}

// Unregistering removes exactly the product's keys: another product registered
// beside it keeps its entry, class and settings.
TEST_F(RegistrationTest, UnregisterRemovesTheProductsKeysAndNoOthers) {
  const std::string product = NewProduct();
  const std::string other = NewProduct();
  Register(product);
  Register(other);
  AddUserSettings(product);
  AddUserSettings(other);
  const GUID ours = EntryClass(product);
  const GUID theirs = EntryClass(other);

  EXPECT_EQ(UnregisterDriver(product.c_str()), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey(product)));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(ours)));
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, EntryKey(product))) << "settings with values and subkeys go";

  // The parent keys are shared by all ASIO drivers on the machine, so removing one product must
  // leave them in place.
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, "Software\\ASIO"));
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, "Software\\ASIO"));
  EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, EntryKey(other), "Driver").present);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(theirs) + "\\InprocServer32"));
  EXPECT_TRUE(Read(HKEY_CURRENT_USER, EntryKey(other), "SampleRate").present);
}

TEST_F(RegistrationTest, UnregisterWithoutRegistrationSucceedsAndChangesNothing) {
  const std::string never = NewProduct();
  const std::string other = NewProduct();
  Register(other);
  AddUserSettings(other);
  const GUID theirs = EntryClass(other);

  // Nothing exists under this name yet, in either hive, and that still counts as success; the
  // registered neighbour shows that nothing else was touched.
  EXPECT_EQ(UnregisterDriver(never.c_str()), S_OK);
  EXPECT_EQ(UnregisterDriver(never.c_str()), S_OK) << "again";
  EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey(never)));
  EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, EntryKey(other), "CLSID").present);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, ClassKey(theirs) + "\\InprocServer32"));
  EXPECT_TRUE(Read(HKEY_CURRENT_USER, EntryKey(other), "SampleRate").present);

  // Only user settings, no registration: they go.
  AddUserSettings(never);
  EXPECT_EQ(UnregisterDriver(never.c_str()), S_OK);
  EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, EntryKey(never)));
}

// Whatever the entry's CLSID value holds, unregistering reads no further than
// the value, removes the entry, and removes a class key only when the value
// names it in registry form.
TEST_F(RegistrationTest, MalformedClassIdValueStillRemovesTheEntry) {
  // A ProgID of this test whose CLSID is the registered class: parsing values
  // that are not braced GUIDs would look it up and delete the class.
  const std::string progId = "Orvi.RegTest" + std::to_string(GetCurrentProcessId());
  extraClassesRootKeys.push_back(progId);

  struct Case {
    const char* what;
    // The lambdas in the table capture nothing, which is what lets them convert to this plain
    // function pointer; the class text and ProgID reach them as arguments because the class is
    // known only inside the loop.
    DWORD type;
    // The value's bytes, given the registered class's text (braced, no NUL).
    std::vector<uint8_t> (*data)(const std::wstring& guidText, const std::string& progId);
    bool classRemoved;
  };
  // Sizes with a 38-character GUID text: registry form is 78 bytes, without its NUL 76, and with
  // 300 trailing spaces (38 + 300 + 1) * 2 = 678. The binary case holds the same bytes as the
  // first one, so only its type tells them apart.
  const Case cases[] = {
      {"registry form", REG_SZ, [](const std::wstring& g, const std::string&) { return WideSz(g); }, true},
      {"registry form without NUL", REG_SZ,
       [](const std::wstring& g, const std::string&) { return Bytes(g.c_str(), g.size() * sizeof(wchar_t)); },
       true},
      {"DWORD", REG_DWORD, [](const std::wstring&, const std::string&) { return std::vector<uint8_t>{1, 2, 3, 4}; },
       false},
      {"binary holding the text", REG_BINARY, [](const std::wstring& g, const std::string&) { return WideSz(g); },
       false},
      {"empty", REG_SZ, [](const std::wstring&, const std::string&) { return std::vector<uint8_t>{}; }, false},
      {"garbage", REG_SZ, [](const std::wstring&, const std::string&) { return WideSz(L"not a class"); }, false},
      {"520 bytes without NUL", REG_SZ,
       [](const std::wstring&, const std::string&) { return std::vector<uint8_t>(520, 'A'); }, false},
      {"longer than 520 bytes", REG_SZ,
       [](const std::wstring& g, const std::string&) { return WideSz(g + std::wstring(300, L' ')); }, false},
      {"odd size", REG_SZ,
       [](const std::wstring& g, const std::string&) {
         // 78 bytes plus one stray byte make 79; the text is complete before the extra byte, so
         // the class is still expected to go.
         std::vector<uint8_t> d = WideSz(g);
         d.push_back('x');
         return d;
       },
       true},
      {"registry form without braces", REG_SZ,
       [](const std::wstring& g, const std::string&) { return WideSz(g.substr(1, 36)); }, false},
      {"a ProgID", REG_SZ,
       [](const std::wstring&, const std::string& p) { return WideSz(std::wstring(p.begin(), p.end())); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new product and class for each case, so that a class left standing by one case cannot
    // affect the next.
    const std::string product = NewProduct();
    Register(product);
    // Read while the entry is still intact: SetRaw replaces the value below, and the class would
    // otherwise be unknown to both the check and TearDown.
    const GUID guid = EntryClass(product);
    const std::wstring text = GuidText(guid);
    const std::string narrow(text.begin(), text.end());
    // Points the ProgID at this round's class, so that a lookup through it would hit a class that
    // exists and show up as a deletion.
    ASSERT_EQ(RegSetKeyValueA(HKEY_CLASSES_ROOT, (progId + "\\CLSID").c_str(), nullptr, REG_SZ, narrow.c_str(),
                              static_cast<DWORD>(narrow.size() + 1)),
              ERROR_SUCCESS);
    const std::vector<uint8_t> data = c.data(text, progId);
    SetRaw(HKEY_LOCAL_MACHINE, EntryKey(product), "CLSID", c.type, data);

    EXPECT_EQ(UnregisterDriver(product.c_str()), S_OK);
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey(product)));
    // Compares removal with the expectation in both directions: a class wrongly kept fails as much
    // as one wrongly deleted.
    EXPECT_EQ(!KeyExists(HKEY_CLASSES_ROOT, ClassKey(guid)), c.classRemoved);
  }
}

TEST_F(RegistrationTest, RefusesMissingPathAndProductNamesThatAreNoSingleKey) {
  const std::string product = NewProduct();
  const std::string other = NewProduct();
  Register(other);
  AddUserSettings(other);

  struct Case {
    const char* what;
    const char* path;
    const char* product;
    HRESULT registered;
  };
  const std::string nested = product + "\\Nested";
  // Each case spoils one argument and keeps the other valid, so the result code belongs to that
  // argument: E_FAIL for the path, E_INVALIDARG for the product.
  const Case cases[] = {
      {"no path", nullptr, product.c_str(), E_FAIL},
      {"empty path", "", product.c_str(), E_FAIL},
      {"no product", path.c_str(), nullptr, E_INVALIDARG},
      {"empty product", path.c_str(), "", E_INVALIDARG},
      {"nested product", path.c_str(), nested.c_str(), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RegisterDriver(c.path, c.product), c.registered);
    // Catches the nested case too, since creating product\Nested would create the product's key on
    // the way. The next check catches an empty name, whose values would land in Software\ASIO
    // itself.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, EntryKey(product)));
    EXPECT_FALSE(Read(HKEY_LOCAL_MACHINE, "Software\\ASIO", "CLSID").present);
  }
  // An empty name would address Software\ASIO itself: every product's
  // settings would go.
  for (const char* name : {static_cast<const char*>(nullptr), "", nested.c_str()}) {
    EXPECT_EQ(UnregisterDriver(name), E_INVALIDARG);
  }
  // The other product's settings and entry are the evidence that none of the refused names caused
  // a deletion higher up.
  EXPECT_TRUE(Read(HKEY_CURRENT_USER, EntryKey(other), "SampleRate").present);
  EXPECT_TRUE(Read(HKEY_LOCAL_MACHINE, EntryKey(other), "Driver").present);
}

}  // namespace
