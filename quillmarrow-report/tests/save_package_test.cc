#include <gtest/gtest.h>

#include "package/report_package.h"
#include "package_fixture.h"

namespace quill::report::package {
namespace {

class SavePackageTest : public PackageTest {
 protected:
  const ReportPackage& OnePackage() {
    DiscoveryResult discovery;
    discovery.files = {Found(u"C:\\Logs\\quillui.log", "logs/ui/quillui.log", "log")};
    return Prepared(discovery, Select(true));
  }
};

TEST_F(SavePackageTest, CopyReplacesAnExistingFileAndKeepsTheTemporaryZip) {
  const ReportPackage& package = OnePackage();
  machine_.MakeFolder(u"C:\\Users\\alice\\Desktop");
  machine_.WriteFile(u"C:\\Users\\alice\\Desktop\\report.zip", "older");
  EXPECT_EQ(save_report_package(package, u"C:\\Users\\alice\\Desktop\\report.zip"), std::nullopt);
  EXPECT_EQ(machine_.ReadFile(u"C:\\Users\\alice\\Desktop\\report.zip"), machine_.ReadFile(package.zip_path));
  EXPECT_EQ(machine_.Mode(u"C:\\Users\\alice\\Desktop\\report.zip"), 0600u);
  EXPECT_TRUE(machine_.Exists(package.zip_path));
  EXPECT_EQ(machine_.List(u"C:\\Users\\alice\\Desktop"), std::vector<std::string>{"report.zip"});
}

TEST_F(SavePackageTest, LinkAtTheDestinationIsReplacedAndItsTargetLeftAlone) {
  const ReportPackage& package = OnePackage();
  machine_.MakeFolder(u"C:\\Windows\\System32");
  machine_.WriteFile(u"C:\\Windows\\System32\\config", "system file");
  machine_.MakeFolder(u"C:\\Users\\alice\\Desktop");
  machine_.MakeLink(u"C:\\Users\\alice\\Desktop\\report.zip", u"C:\\Windows\\System32\\config");
  EXPECT_EQ(save_report_package(package, u"C:\\Users\\alice\\Desktop\\report.zip"), std::nullopt);
  EXPECT_EQ(machine_.ReadFile(u"C:\\Windows\\System32\\config"), "system file");
  EXPECT_FALSE(machine_.IsLink(u"C:\\Users\\alice\\Desktop\\report.zip"));
}

// An elevated copy saves for the user who asked: only into a folder of
// theirs that they may write in, the copy theirs and private to them.
TEST_F(SavePackageTest, CopyBelongsToTheInvokingAccountAndGoesOnlyWhereItMayWrite) {
  constexpr std::uint32_t kAlice = 65534;
  ReportPackage package = OnePackage();
  package.owner_uid = kAlice;
  machine_.MakeFolder(u"C:\\Users\\alice\\Desktop", kAlice, 0700);
  machine_.MakeFolder(u"C:\\Users\\alice\\Shared", kAlice, 0500);
  machine_.MakeFolder(u"C:\\Windows\\System32", 0, 0755);
  EXPECT_EQ(save_report_package(package, u"C:\\Users\\alice\\Desktop\\report.zip"), std::nullopt);
  EXPECT_EQ(machine_.OwnerUid(u"C:\\Users\\alice\\Desktop\\report.zip"), kAlice);
  EXPECT_EQ(machine_.Mode(u"C:\\Users\\alice\\Desktop\\report.zip"), 0600u);
  for (const std::u16string_view refused : {u"C:\\Windows\\System32\\report.zip", u"C:\\Users\\alice\\Shared\\r.zip"}) {
    EXPECT_EQ(save_report_package(package, refused), "The report package could not be saved to that location.");
  }
  EXPECT_TRUE(machine_.List(u"C:\\Windows\\System32").empty());
  EXPECT_TRUE(machine_.List(u"C:\\Users\\alice\\Shared").empty());
}

TEST_F(SavePackageTest, UnusableDestinationsFailWithTheSentence) {
  const ReportPackage& package = OnePackage();
  machine_.MakeFolder(u"C:\\Users\\alice\\Desktop\\folder.zip");
  machine_.MakeFolder(u"C:\\Target");
  machine_.MakeLink(u"C:\\Users\\alice\\Linked", u"C:\\Target");
  for (const std::u16string_view destination :
       {u"C:\\Missing\\report.zip", u"C:\\Users\\alice\\Desktop\\folder.zip", u"C:\\Users\\alice\\Linked\\r.zip"}) {
    EXPECT_EQ(save_report_package(package, destination), "The report package could not be saved to that location.");
  }
  EXPECT_TRUE(machine_.List(u"C:\\Target").empty());
}

}  // namespace
}  // namespace quill::report::package
