#include "common/service_paths.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/environment.h"
#include "platform/error.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill {
namespace {

using platform::HresultError;
using platform::TestMachine;
using ::testing::ElementsAre;

constexpr std::u16string_view kMaker = u"C:\\ProgramData\\Tallowmere";
constexpr std::u16string_view kData = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
constexpr std::uint32_t kUser = TestMachine::kUserUid;

class ServicePathsTest : public ::testing::Test {
 protected:
  void Secure() { ServicePaths::EnsureSecureDirectories(kMaker, kData); }

  // The error EnsureSecureDirectories raises; fails the test when none.
  HresultError SecureFails() {
    try {
      Secure();
    } catch (const HresultError& error) {
      return error;
    }
    ADD_FAILURE() << "EnsureSecureDirectories succeeded";
    return HresultError(platform::S_OK, u"");
  }

  void ExpectProtected(std::u16string_view path) {
    EXPECT_EQ(machine_.OwnerUid(path), 0u) << platform::Utf16ToUtf8(path);
    EXPECT_EQ(machine_.Mode(path), 0700u) << platform::Utf16ToUtf8(path);
  }

  TestMachine machine_;
};

TEST_F(ServicePathsTest, DataDirectoryIsUnderProgramData) {
  EXPECT_EQ(ServicePaths::GetDataDirectory(), kData);
  EXPECT_EQ(ServicePaths::GetMakerDirectory(), kMaker);
}

TEST_F(ServicePathsTest, UnusableProgramDataIsPathNotFoundWithoutFallback) {
  const std::u16string longest(259, u'x');
  EXPECT_NO_THROW(platform::SetEnvironmentVariable(u"ProgramData", longest));
  EXPECT_NO_THROW(ServicePaths::GetDataDirectory());

  for (const std::optional<std::u16string>& value :
       {std::optional<std::u16string>(), std::optional<std::u16string>(u""),
        std::optional<std::u16string>(std::u16string(260, u'x'))}) {
    platform::SetEnvironmentVariable(u"ProgramData", value);
    try {
      ServicePaths::GetDataDirectory();
      ADD_FAILURE() << "no error for ProgramData of " << (value ? value->size() : 0) << " chars";
    } catch (const HresultError& error) {
      EXPECT_EQ(static_cast<std::uint32_t>(error.code()), 0x80070003u);
      EXPECT_EQ(error.message(),
                u"ProgramData is unavailable; refusing an alternate service data location");
    }
  }
}

TEST_F(ServicePathsTest, FreshFoldersAreCreatedProtected) {
  Secure();
  ExpectProtected(kMaker);
  ExpectProtected(kData);
}

TEST_F(ServicePathsTest, AdministratorFolderIsFixedAndSecondRunChangesNothing) {
  machine_.MakeFolder(kMaker, 0, 0755);
  machine_.MakeFolder(kData, 0, 0775);
  machine_.WriteFile(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml", "kept");

  Secure();
  ExpectProtected(kMaker);
  ExpectProtected(kData);
  EXPECT_EQ(machine_.ReadFile(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml"),
            "kept");

  const auto makerChanged = machine_.ChangeTime(kMaker);
  const auto dataChanged = machine_.ChangeTime(kData);
  Secure();
  EXPECT_EQ(machine_.ChangeTime(kMaker), makerChanged);
  EXPECT_EQ(machine_.ChangeTime(kData), dataChanged);
}

TEST_F(ServicePathsTest, UserOwnedEmptyFolderIsRecreated) {
  machine_.MakeFolder(kMaker, 0, 0700);
  machine_.MakeFolder(kData, kUser, 0777);
  Secure();
  ExpectProtected(kData);
}

TEST_F(ServicePathsTest, UserOwnedFolderWithFilesIsRefusedAndUntouched) {
  machine_.MakeFolder(kMaker, 0, 0755);
  machine_.MakeFolder(kData, kUser, 0777);
  machine_.WriteFile(u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\quillsvc-config.yaml", "planted");

  const HresultError error = SecureFails();
  EXPECT_EQ(error.code(), platform::E_ACCESSDENIED);
  EXPECT_EQ(error.message(),
            u"The folder C:\\ProgramData\\Tallowmere\\Quillmarrow is owned by a user account "
            u"rather than by the system, and it is not empty. Quillmarrow will not adopt a folder "
            u"it cannot trust, because the settings inside decide what is allowed on the network. "
            u"Rename or remove that folder and install again. Its contents are recreated.");
  EXPECT_EQ(machine_.OwnerUid(kData), kUser);
  EXPECT_EQ(machine_.Mode(kData), 0777u);
  EXPECT_THAT(machine_.List(kData), ElementsAre("quillsvc-config.yaml"));
}

// A link at either folder, or above them, is refused and its target untouched.
TEST_F(ServicePathsTest, LinkAnywhereIsRefusedWithoutFollowing) {
  struct Case {
    const char* name;
    std::u16string_view link;
    std::u16string_view target;
    std::u16string_view expectedMessage;
  };
  constexpr std::u16string_view kNotPlain =
      u"Service data path is not a plain directory; refusing to use it";
  const Case cases[] = {
      {"data folder", kData, u"C:\\Elsewhere", kNotPlain},
      {"maker folder", kMaker, u"C:\\Elsewhere", kNotPlain},
      {"program data", u"C:\\ProgramData", u"C:\\Elsewhere",
       u"Failed to create service data directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestMachine machine;
    machine.MakeFolder(c.target, kUser, 0777);
    if (c.link == u"C:\\ProgramData") {
      machine.Remove(u"C:\\ProgramData");
    } else if (c.link == kData) {
      machine.MakeFolder(kMaker, 0, 0700);
    }
    machine.MakeLink(c.link, c.target);

    try {
      Secure();
      ADD_FAILURE() << "EnsureSecureDirectories followed the link";
    } catch (const HresultError& error) {
      EXPECT_EQ(error.message(), c.expectedMessage);
    }
    EXPECT_TRUE(machine.IsLink(c.link));
    EXPECT_EQ(machine.OwnerUid(c.target), kUser);
    EXPECT_EQ(machine.Mode(c.target), 0777u);
    EXPECT_TRUE(machine.List(c.target).empty());
  }
}

TEST_F(ServicePathsTest, FileAtDataPathIsNotAPlainDirectory) {
  machine_.MakeFolder(kMaker, 0, 0700);
  machine_.WriteFile(kData, "not a folder");
  const HresultError error = SecureFails();
  EXPECT_EQ(error.code(), platform::E_ACCESSDENIED);
  EXPECT_EQ(error.message(), u"Service data path is not a plain directory; refusing to use it");
  EXPECT_EQ(machine_.ReadFile(kData), "not a folder");
}

}  // namespace
}  // namespace quill
