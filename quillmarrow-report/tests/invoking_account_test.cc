#include "reporter/invoking_account.h"

#include <gtest/gtest.h>

#include "discovery/discover_sources.h"
#include "platform/account_sids.h"
#include "platform/test_machine.h"

namespace quill::report {
namespace {

constexpr std::uint32_t kAlice = 65534;
constexpr std::uint32_t kBob = 65533;
constexpr char kInvalid[] = "The invoking user's application-data path is invalid.";

ReporterOptions Relaunch(std::u16string local, std::u16string roaming) {
  return ReporterOptions{std::move(local), std::move(roaming), std::nullopt, true};
}

// The folders an elevated copy is handed are the requester's own, reached
// without a link, or nothing is collected.
TEST(InvokingAccount, ElevatedRelaunchFoldersMustBeTheRequestersOwn) {
  platform::TestMachine machine;
  machine.MakeFolder(u"C:\\Users\\alice\\AppData\\Local", kAlice, 0700);
  machine.MakeFolder(u"C:\\Users\\alice\\AppData\\Roaming", kAlice, 0700);
  machine.MakeFolder(u"C:\\Users\\bob\\AppData\\Local", kBob, 0700);
  machine.MakeFolder(u"C:\\Windows\\System32\\config", 0, 0700);
  machine.MakeLink(u"C:\\Users\\alice\\LinkedLocal", u"C:\\Users\\alice\\AppData\\Local");
  machine.MakeLink(u"C:\\Users\\eve", u"C:\\Users\\alice");
  struct Case {
    const char* name;
    std::u16string local;
    std::optional<std::uint32_t> requester;
    bool accepted;
  };
  const Case cases[] = {
      {"her own folders", u"C:\\Users\\alice\\AppData\\Local", kAlice, true},
      {"another user's profile", u"C:\\Users\\bob\\AppData\\Local", kAlice, false},
      {"a root-only folder", u"C:\\Windows\\System32\\config", kAlice, false},
      {"a link to her folder", u"C:\\Users\\alice\\LinkedLocal", kAlice, false},
      {"a link on the way", u"C:\\Users\\eve\\AppData\\Local", kAlice, false},
      {"a missing folder", u"C:\\Users\\alice\\Gone", kAlice, false},
      {"no requester handed over", u"C:\\Users\\alice\\AppData\\Local", std::nullopt, false},
  };
  for (const Case& c : cases) {
    ReporterOptions options = Relaunch(c.local, u"C:\\Users\\alice\\AppData\\Roaming");
    const std::optional<std::string> error = settle_invoking_account(options, c.requester);
    if (c.accepted) {
      EXPECT_EQ(error, std::nullopt) << c.name;
      EXPECT_EQ(options.invoking_uid, kAlice) << c.name;
    } else {
      EXPECT_EQ(error, kInvalid) << c.name;
    }
  }
  ReporterOptions roaming_elsewhere = Relaunch(u"C:\\Users\\alice\\AppData\\Local", u"C:\\Users\\bob\\AppData\\Local");
  EXPECT_EQ(settle_invoking_account(roaming_elsewhere, kAlice), kInvalid);
}

TEST(InvokingAccount, AnyOtherStartCollectsForItsOwnAccount) {
  ReporterOptions options{u"C:\\Anywhere", u"C:\\Else", std::nullopt, false, 12345};
  EXPECT_EQ(settle_invoking_account(options, kAlice), std::nullopt);
  EXPECT_EQ(options.invoking_uid, platform::CurrentProcessUid());
}

// Discovery marks what lies in the invoking folders for the owner check of
// the package, and nothing of the service's folders.
TEST(InvokingAccount, DiscoveryAsksTheInvokingAccountOnlyOfItsFolders) {
  platform::TestMachine machine;
  const std::u16string local = u"C:\\Users\\alice\\AppData\\Local";
  machine.MakeFolder(local + u"\\com.tallowmere.quillmarrow\\logs", kAlice);
  machine.WriteFile(local + u"\\com.tallowmere.quillmarrow\\logs\\quillui.log", "ui");
  machine.MakeFolder(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\logs");
  machine.WriteFile(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\logs\\quillsvc.log", "svc");
  ReporterOptions options = Relaunch(local, u"C:\\Users\\alice\\AppData\\Roaming");
  options.invoking_uid = kAlice;
  const discovery::DiscoveryResult result = discovery::discover_sources(options);
  ASSERT_EQ(result.files.size(), 2u);
  EXPECT_EQ(result.invoking_uid, kAlice);
  EXPECT_EQ(result.files[0].archive_path, "logs/ui/quillui.log");
  EXPECT_EQ(result.files[0].required_owner, kAlice);
  EXPECT_EQ(result.files[1].archive_path, "logs/service/quillsvc.log");
  EXPECT_EQ(result.files[1].required_owner, std::nullopt);
}

}  // namespace
}  // namespace quill::report
