#include "platform/registry.h"
#include "platform/text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

namespace quill::platform {
namespace {

using ::testing::HasSubstr;

constexpr std::string_view kFixture = R"({
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quillsvc.exe": {
    "DumpFolder": {"type": "REG_EXPAND_SZ", "data": "%ProgramData%\\Dumps"},
    "DumpCount": {"type": "REG_DWORD", "data": 4}
  },
  "HKLM\\Software\\Example\\": {
    "Name": {"type": "REG_SZ", "data": "caf\u00e9"},
    "Names": {"type": "REG_MULTI_SZ", "data": ["a", "b"]},
    "Blob": {"type": "REG_BINARY", "data": "00ff10"},
    "Big": {"type": "REG_QWORD", "data": 5000000000}
  },
  "HKEY_USERS\\S-1-5-21-1000-1000-1000-1000\\Software": {}
})";

constexpr std::u16string_view kLocalDumps =
    u"Software\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quillsvc.exe";

RegistryValue Get(const Registry& registry, RegistryRoot root, std::u16string_view key,
                  std::u16string_view name) {
  RegistryValue value;
  EXPECT_EQ(registry.GetValue(root, key, name, value), ERROR_SUCCESS);
  return value;
}

TEST(RegistryTest, LoadsTypedValuesAndComparesWithoutCase) {
  Registry registry;
  std::string error;
  ASSERT_TRUE(registry.LoadJson(kFixture, error)) << error;

  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, kLocalDumps, u"DumpFolder"),
            RegistryValue::ExpandString(u"%ProgramData%\\Dumps"));
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine,
                u"SOFTWARE\\MICROSOFT\\WINDOWS\\WINDOWS ERROR REPORTING\\LOCALDUMPS\\QUILLSVC.EXE",
                u"dumpcount"),
            RegistryValue::Dword(4));
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, u"Software\\Example", u"Name"),
            RegistryValue::String(u"caf\u00e9"));
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, u"\\Software\\Example\\", u"Names"),
            RegistryValue::MultiString({u"a", u"b"}));
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, u"Software\\Example", u"Blob"),
            RegistryValue::Binary({0x00, 0xFF, 0x10}));
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, u"Software\\Example", u"Big"),
            RegistryValue::Qword(5000000000ULL));

  RegistryValue missing;
  EXPECT_EQ(registry.GetValue(RegistryRoot::Users, kLocalDumps, u"DumpCount", missing), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.GetValue(RegistryRoot::LocalMachine, kLocalDumps, u"Other", missing),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryTest, SetAndDeleteValues) {
  Registry registry;
  registry.SetValue(RegistryRoot::LocalMachine, u"Software\\Quill", u"Count", RegistryValue::Dword(2));
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, u"software\\quill", u"COUNT"), RegistryValue::Dword(2));
  EXPECT_EQ(registry.DeleteValue(RegistryRoot::LocalMachine, u"Software\\Quill", u"count"), ERROR_SUCCESS);
  EXPECT_EQ(registry.DeleteValue(RegistryRoot::LocalMachine, u"Software\\Quill", u"count"),
            ERROR_FILE_NOT_FOUND);
}

TEST(RegistryTest, MalformedInputNamesThePlaceAndKeepsTheContents) {
  const struct {
    std::string_view json;
    std::string_view place;
  } cases[] = {
      {R"({"HKLM\\A": {"V": {"type": "REG_SZ", "data": "x"},})", "parse error"},
      {R"([1])", "JSON object of keys"},
      {R"({"HKCU\\A": {}})", "key \"HKCU\\A\""},
      {R"({"HKLM\\A": []})", "key \"HKLM\\A\""},
      {R"({"HKLM\\A": {"V": {"type": "REG_DWORD", "data": 4294967296}}})", "value \"V\""},
      {R"({"HKLM\\A": {"V": {"type": "REG_DWORD", "data": -1}}})", "value \"V\""},
      {R"({"HKLM\\A": {"V": {"type": "REG_SZ", "data": 1}}})", "REG_SZ data must be a string"},
      {R"({"HKLM\\A": {"V": {"type": "REG_BINARY", "data": "0g"}}})", "hex digit pairs"},
      {R"({"HKLM\\A": {"V": {"type": "REG_LINK", "data": ""}}})", "unknown value type"},
      {R"({"HKLM\\A": {"V": {"data": ""}}})", "\"type\" and \"data\""},
      {R"({"HKLM\\A": {"V": {"type": "REG_DWORD", "data": 1e99999}}})", "number overflow"},
  };
  Registry registry;
  registry.SetValue(RegistryRoot::LocalMachine, u"Kept", u"V", RegistryValue::Dword(1));
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(registry.LoadJson(c.json, error)) << c.json;
    EXPECT_THAT(error, HasSubstr(std::string(c.place))) << c.json;
  }
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, u"Kept", u"V"), RegistryValue::Dword(1));

  std::string error;
  EXPECT_FALSE(registry.LoadFile("/nonexistent/registry.json", error));
  EXPECT_THAT(error, HasSubstr("/nonexistent/registry.json"));
}

// As the machine's registry: an unreadable file leaves nothing readable
// and says why until a good file loads.
TEST(RegistryTest, AFileThatDoesNotLoadMakesEveryReadFailUntilOneDoes) {
  const std::string path = ::testing::TempDir() + "registry_mark_bad_test.json";
  const auto write = [&](std::string_view text) { std::ofstream(path, std::ios::binary) << text; };
  Registry registry;
  registry.SetValue(RegistryRoot::LocalMachine, u"Kept", u"V", RegistryValue::Dword(1));
  write("\x01\x02 not json");
  registry.LoadFileOrMarkBad(path);
  RegistryValue value;
  EXPECT_EQ(registry.GetValue(RegistryRoot::LocalMachine, u"Kept", u"V", value), ERROR_BADDB);
  EXPECT_THAT(registry.LoadError(), HasSubstr(path));

  write(kFixture);
  registry.LoadFileOrMarkBad(path);
  EXPECT_EQ(registry.LoadError(), "");
  EXPECT_EQ(registry.GetValue(RegistryRoot::LocalMachine, u"Kept", u"V", value), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(Get(registry, RegistryRoot::LocalMachine, kLocalDumps, u"DumpCount"), RegistryValue::Dword(4));
  std::remove(path.c_str());
}

TEST(RegistryTest, KeysAreEnumeratedAndDeletedAsTrees) {
  Registry registry;
  std::string error;
  ASSERT_TRUE(registry.LoadJson(R"({
    "HKU\\S-1\\Software\\Tallowmere\\Quillmarrow\\Window": {"X": {"type": "REG_DWORD", "data": 1}},
    "HKU\\S-1\\Software\\Tallowmere\\Other": {},
    "HKU\\S-1\\Software\\tallowmere\\quillmarrow": {}
  })", error)) << error;
  EXPECT_EQ(registry.OpenKey(RegistryRoot::Users, u"s-1\\SOFTWARE"), ERROR_SUCCESS);
  EXPECT_EQ(registry.OpenKey(RegistryRoot::Users, u"S-2"), ERROR_FILE_NOT_FOUND);

  std::u16string name;
  EXPECT_EQ(registry.EnumSubKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere", 0, name), ERROR_SUCCESS);
  EXPECT_EQ(name, u"Other");
  EXPECT_EQ(registry.EnumSubKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere", 1, name), ERROR_SUCCESS);
  EXPECT_TRUE(EqualsOrdinalIgnoreCase(name, u"Quillmarrow"));
  EXPECT_EQ(registry.EnumSubKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere", 2, name), ERROR_NO_MORE_ITEMS);

  EXPECT_EQ(registry.DeleteTree(RegistryRoot::Users, u"S-1\\Software\\Tallowmere\\QUILLMARROW"), ERROR_SUCCESS);
  EXPECT_EQ(registry.OpenKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere\\Quillmarrow\\Window"),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.DeleteTree(RegistryRoot::Users, u"S-1\\Software\\Tallowmere\\Quillmarrow"),
            ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(registry.DeleteKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(registry.DeleteKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere\\Other"), ERROR_SUCCESS);
  EXPECT_EQ(registry.DeleteKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere"), ERROR_SUCCESS);
  EXPECT_EQ(registry.OpenKey(RegistryRoot::Users, u"S-1\\Software\\Tallowmere"), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryTest, ALongKeyNameIsMoreData) {
  Registry registry;
  registry.SetValue(RegistryRoot::LocalMachine, u"A\\" + std::u16string(256, u'k'), u"v", RegistryValue::Dword(1));
  std::u16string name;
  EXPECT_EQ(registry.EnumSubKey(RegistryRoot::LocalMachine, u"A", 0, name), ERROR_MORE_DATA);
}

}  // namespace
}  // namespace quill::platform
