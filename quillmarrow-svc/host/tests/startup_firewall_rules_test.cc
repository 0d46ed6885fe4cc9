#include "host/startup_firewall_rules.h"

#include <gtest/gtest.h>

#include "common/tests/service_log_file.h"
#include "platform/fault_injection.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

FirewallRule Rule(std::u16string path) {
  FirewallRule rule;
  rule.appPath = std::move(path);
  rule.fwActionIn = kFwActionAllow;
  rule.fwActionOut = kFwActionDeny;
  return rule;
}

TEST(SelectStartupFirewallRulesTest, DropsMissingPathsKeepsUncheckableOnesInOrder) {
  platform::TestMachine machine;
  machine.MakeFolder(u"C:\\Apps");
  machine.MakeFolder(u"C:\\Locked");
  machine.WriteFile(u"C:\\Apps\\present.exe", "x");
  machine.WriteFile(u"C:\\Locked\\app.exe", "x");
  platform::ScopedFault denied("file.status", platform::ERROR_ACCESS_DENIED, u"C:\\Locked");

  const std::vector<FirewallRule> kept = SelectStartupFirewallRules(
      {Rule(u"C:\\Apps\\gone.exe"), Rule(u"C:\\Locked\\app.exe"), Rule(u""), Rule(u"SYSTEM"),
       Rule(u"C:\\Apps\\present.exe")});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].appPath, u"C:\\Locked\\app.exe");
  EXPECT_EQ(kept[1].appPath, u"C:\\Apps\\present.exe");

  const std::string log = testing::ServiceLogText(machine);
  EXPECT_NE(log.find("[warning] Skipping startup firewall rule because app path no longer exists; "
                     "appPath=C:\\Apps\\gone.exe containerKind=0 inDecision=1 outDecision=2"),
            std::string::npos);
  EXPECT_NE(log.find("[info] Startup firewall rule path could not be verified; attempting WFP filter creation; "
                     "appPath=C:\\Locked\\app.exe"),
            std::string::npos);
  std::size_t skipped = 0;
  for (auto at = log.find("Skipping startup firewall rule"); at != std::string::npos;
       at = log.find("Skipping startup firewall rule", at + 1)) {
    ++skipped;
  }
  EXPECT_EQ(skipped, 3u);
}

}  // namespace
}  // namespace quill
