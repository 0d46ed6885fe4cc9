#include "config/service_executable_rule.h"

#include <gtest/gtest.h>

#include "platform/own_program_drive.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

TEST(ServiceExecutableRule, ProgramOutsideEveryDriveHasNoRule) {
  platform::TestMachine machine;
  EXPECT_FALSE(GetServiceExecutableIdentity());
}

TEST(ServiceExecutableRule, IsAnExemptAllowRuleForTheOwnPath) {
  const platform::OwnProgramDrive drive;
  const auto rule = GetServiceExecutableIdentity();
  ASSERT_TRUE(rule);
  FirewallRule expected;
  expected.serviceExemption = true;
  expected.appPath = drive.ProgramPath();
  expected.fwActionIn = kFwActionAllow;
  expected.fwActionOut = kFwActionAllow;
  expected.containerKind = kContainerKindApp;
  EXPECT_EQ(*rule, expected);
  EXPECT_FALSE(FirewallRule{}.serviceExemption);  // rules read from the file
}

}  // namespace
}  // namespace quill
