#include "platform/environment.h"

#include <gtest/gtest.h>

namespace quill::platform {
namespace {

class EnvironmentTest : public ::testing::Test {
 protected:
  EnvironmentTest() {
    SetEnvironmentVariable(u"QUILL_TEST_DATA", u"C:\\ProgramData");
    SetEnvironmentVariable(u"quill_test_lower", u"lower");
  }
  ~EnvironmentTest() override {
    SetEnvironmentVariable(u"QUILL_TEST_DATA", std::nullopt);
    SetEnvironmentVariable(u"quill_test_lower", std::nullopt);
  }
};

TEST_F(EnvironmentTest, NamesMatchWithoutRegardToCase) {
  EXPECT_EQ(GetEnvironmentVariable(u"QUILL_TEST_DATA"), u"C:\\ProgramData");
  EXPECT_EQ(GetEnvironmentVariable(u"Quill_Test_Data"), u"C:\\ProgramData");
  EXPECT_EQ(GetEnvironmentVariable(u"QUILL_TEST_LOWER"), u"lower");
  EXPECT_EQ(GetEnvironmentVariable(u"QUILL_TEST_MISSING"), std::nullopt);
  EXPECT_EQ(GetEnvironmentVariable(u""), std::nullopt);
  EXPECT_FALSE(SetEnvironmentVariable(u"A=B", u"x"));

  SetEnvironmentVariable(u"QUILL_TEST_DATA", std::nullopt);
  EXPECT_EQ(GetEnvironmentVariable(u"QUILL_TEST_DATA"), std::nullopt);
}

TEST_F(EnvironmentTest, ExpandsReferencesOfSetVariablesOnly) {
  const struct {
    std::u16string_view text;
    std::u16string_view expanded;
  } cases[] = {
      {u"%QUILL_TEST_DATA%\\Dumps", u"C:\\ProgramData\\Dumps"},
      {u"%quill_test_data%", u"C:\\ProgramData"},
      {u"a%QUILL_TEST_LOWER%b%QUILL_TEST_LOWER%", u"alowerblower"},
      {u"%QUILL_TEST_MISSING%\\x", u"%QUILL_TEST_MISSING%\\x"},
      {u"%QUILL_TEST_MISSING%QUILL_TEST_LOWER%", u"%QUILL_TEST_MISSINGlower"},
      {u"100%", u"100%"},
      {u"%%", u"%%"},
      {u"%QUILL_TEST_LOWER", u"%QUILL_TEST_LOWER"},
      {u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExpandEnvironmentStrings(c.text), c.expanded) << std::string(c.text.begin(), c.text.end());
  }
}

}  // namespace
}  // namespace quill::platform
