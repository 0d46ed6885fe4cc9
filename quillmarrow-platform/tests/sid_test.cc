#include "platform/sid.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/error.h"
#include "platform/python_oracle.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

std::string Hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  char digits[3];
  for (std::uint8_t b : bytes) {
    std::snprintf(digits, sizeof digits, "%02x", b);
    out += digits;
  }
  return out;
}

std::string Utf8(std::u16string_view text) { return Utf16ToUtf8(text); }
std::vector<std::string> AskOracle(const std::vector<std::string>& args) {
  return AskPythonOracle("quillmarrow-platform/tests/sid_oracle.py", args);
}

std::string OracleArg(const char* kind, std::string_view utf8) {
  return std::string(kind) + ":" + Hex({reinterpret_cast<const std::uint8_t*>(utf8.data()), utf8.size()});
}

struct TextCase {
  std::u16string text;
  bool valid;
};

const TextCase kTextCases[] = {
    {u"S-1-5-18", true},
    {u"S-1-5-32-544", true},
    {u"S-1-1-0", true},
    {u"s-1-5-19", true},
    {u"S-1-5", true},
    {u"S-1-5-0018", true},
    {u"S-1-4294967295-4294967295", true},
    {u"S-1-0x5-18", true},
    {u"S-1-0x1234567890ab-1", true},
    {u"S-1-0XFFFFFFFFFFFF", true},
    {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15", true},
    {u"", false},
    {u"S", false},
    {u"S-1", false},
    {u"S-1-", false},
    {u"S-2-5-18", false},
    {u"S-0-5-18", false},
    {u"X-1-5-18", false},
    {u"S-1-5-", false},
    {u"S-1-5--18", false},
    {u"S-1-5-+18", false},
    {u" S-1-5-18", false},
    {u"S-1-5-18 ", false},
    {u"S-1-5-18x", false},
    {u"S-1-0x", false},
    {u"S-1-5-0x12", false},
    {u"S-1-4294967296", false},
    {u"S-1-0x1000000000000", false},
    {u"S-1-5-4294967296", false},
    {u"S-1-5-99999999999999999999999", false},
    {u"S-1-5-1-2-3-4-5-6-7-8-9-10-11-12-13-14-15-16", false},
    {u"S-1-5-\u0661\u0668", false},
};

TEST(SidText, AgreesWithIndependentOracle) {
  std::vector<std::string> args;
  for (const TextCase& c : kTextCases) args.push_back(OracleArg("text", Utf8(c.text)));
  std::vector<std::string> oracle = AskOracle(args);
  ASSERT_EQ(oracle.size(), std::size(kTextCases));
  for (std::size_t i = 0; i < oracle.size(); ++i) {
    const TextCase& c = kTextCases[i];
    SCOPED_TRACE(Utf8(c.text));
    std::optional<Sid> sid = Sid::FromText(c.text);
    ASSERT_EQ(sid.has_value(), c.valid);
    if (!c.valid) {
      EXPECT_EQ(oracle[i], "invalid");
      continue;
    }
    EXPECT_EQ(Hex(sid->Bytes()) + " " + Utf8(sid->ToText()), oracle[i]);
    // The canonical text parses back to the same SID.
    EXPECT_EQ(Sid::FromText(sid->ToText()), sid);
  }
}

TEST(SidText, LargeAuthorityIsWrittenInHex) {
  EXPECT_EQ(Sid::Make(0x1234567890ABull, {1}).ToText(), u"S-1-0x1234567890AB-1");
  EXPECT_EQ(Sid::Make(0x100000000ull, {}).ToText(), u"S-1-0x000100000000");
  EXPECT_EQ(Sid::Make(0xFFFFFFFFull, {}).ToText(), u"S-1-4294967295");
}

TEST(SidBinary, FromBinaryTakesExactlyOneValidSid) {
  const Sid admins = BuiltinAdministratorsSid();
  std::vector<std::uint8_t> bytes(admins.Bytes().begin(), admins.Bytes().end());
  EXPECT_EQ(Sid::FromBinary(bytes), admins);

  std::vector<std::uint8_t> longer = bytes;
  longer.push_back(0);
  EXPECT_FALSE(Sid::FromBinary(longer));
  EXPECT_FALSE(Sid::FromBinary(std::span(bytes).first(bytes.size() - 1)));
  EXPECT_FALSE(Sid::FromBinary(std::span(bytes).first(4)));

  std::vector<std::uint8_t> revision2 = bytes;
  revision2[0] = 2;
  EXPECT_FALSE(Sid::FromBinary(revision2));
  EXPECT_FALSE(SidView(revision2.data()).IsValid());
  EXPECT_FALSE(SidToText(SidView(revision2.data())));

  std::vector<std::uint8_t> sixteen(SID_HEADER_SIZE + 4 * 16, 0);
  sixteen[0] = 1;
  sixteen[1] = 16;
  EXPECT_FALSE(Sid::FromBinary(sixteen));
  EXPECT_FALSE(SidView(sixteen.data()).IsValid());
}

TEST(SidBinary, ViewReadsTheLayout) {
  const std::uint8_t bytes[] = {1, 2, 0, 0, 0, 0, 0, 5, 0x20, 0, 0, 0, 0x20, 0x02, 0, 0};
  SidView view(bytes);
  ASSERT_TRUE(view.IsValid());
  EXPECT_EQ(view.Length(), 16u);
  EXPECT_EQ(view.IdentifierAuthority(), SECURITY_NT_AUTHORITY);
  EXPECT_EQ(view.SubAuthority(0), 32u);
  EXPECT_EQ(view.SubAuthority(1), 544u);
  EXPECT_EQ(SidToText(view), u"S-1-5-32-544");
  EXPECT_TRUE(view == BuiltinAdministratorsSid().View());
  EXPECT_FALSE(view == BuiltinUsersSid().View());
}

TEST(SidMake, RefusesWhatTheLayoutCannotHold) {
  const std::uint32_t sixteen[16] = {};
  try {
    Sid::Make(SECURITY_NT_AUTHORITY, sixteen);
    FAIL();
  } catch (const HresultError& e) {
    EXPECT_EQ(e.code(), HresultFromWin32(ERROR_INVALID_PARAMETER));
  }
  EXPECT_THROW(Sid::Make(SID_MAX_IDENTIFIER_AUTHORITY + 1, {}), HresultError);
}

TEST(WellKnownSids, HaveThePlatformsValues) {
  struct Case {
    const Sid& sid;
    std::u16string text;
  } cases[] = {
      {EveryoneSid(), u"S-1-1-0"},
      {AuthenticatedUsersSid(), u"S-1-5-11"},
      {LocalSystemSid(), u"S-1-5-18"},
      {LocalServiceSid(), u"S-1-5-19"},
      {NetworkServiceSid(), u"S-1-5-20"},
      {BuiltinAdministratorsSid(), u"S-1-5-32-544"},
      {BuiltinUsersSid(), u"S-1-5-32-545"},
      {AllServicesSid(), u"S-1-5-80-0"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.sid.ToText(), c.text);
}

TEST(ServiceSid, AgreesWithOracleAndPublishedValue) {
  const std::u16string names[] = {u"quillsvc", u"TrustedInstaller", u"WinDefend"};
  std::vector<std::string> args;
  for (const std::u16string& name : names) args.push_back(OracleArg("service", Utf8(name)));
  std::vector<std::string> oracle = AskOracle(args);
  ASSERT_EQ(oracle.size(), std::size(names));
  for (std::size_t i = 0; i < oracle.size(); ++i) {
    Sid sid = DeriveServiceSid(names[i]);
    EXPECT_EQ(Utf8(sid.ToText()) + " " + Hex(sid.Bytes()), oracle[i]) << Utf8(names[i]);
  }
  EXPECT_EQ(DeriveServiceSid(u"TrustedInstaller").ToText(),
            u"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464");
}

TEST(ServiceSid, NameIsUpperCasedFirst) {
  EXPECT_EQ(DeriveServiceSid(u"trustedinstaller"), DeriveServiceSid(u"TRUSTEDINSTALLER"));
  EXPECT_EQ(DeriveServiceSid(u"d\u00e9fense"), DeriveServiceSid(u"D\u00c9FENSE"));
  EXPECT_THROW(DeriveServiceSid(u""), HresultError);
}

}  // namespace
}  // namespace quill::platform
