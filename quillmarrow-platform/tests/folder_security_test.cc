#include "platform/folder_security.h"

#include <gtest/gtest.h>

#include "platform/account_sids.h"
#include "platform/test_machine.h"

namespace quill::platform {
namespace {

constexpr std::u16string_view kProtectedSddl = u"O:BAG:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
constexpr std::uint8_t kBoth = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;

SecurityDescriptor Parse(std::u16string_view sddl) {
  SecurityDescriptor descriptor;
  EXPECT_EQ(SecurityDescriptorFromSddl(sddl, descriptor), ERROR_SUCCESS);
  return descriptor;
}

TEST(SecurityDescriptorFromSddlTest, ParsesTheServiceDescriptor) {
  const SecurityDescriptor descriptor = Parse(kProtectedSddl);
  EXPECT_EQ(descriptor.owner, BuiltinAdministratorsSid());
  EXPECT_EQ(descriptor.group, BuiltinAdministratorsSid());
  EXPECT_TRUE(descriptor.daclPresent);
  EXPECT_TRUE(descriptor.daclProtected);
  const std::vector<AccessAllowedEntry> expected = {{kBoth, FILE_ALL_ACCESS, LocalSystemSid()},
                                                    {kBoth, FILE_ALL_ACCESS, BuiltinAdministratorsSid()}};
  EXPECT_EQ(descriptor.dacl, expected);
}

TEST(SecurityDescriptorFromSddlTest, OtherFormsAndRejects) {
  const SecurityDescriptor numeric = Parse(u"O:S-1-5-21-1-2-3-500D:(A;CI;0x1200a9;;;BU)");
  EXPECT_EQ(numeric.owner->ToText(), u"S-1-5-21-1-2-3-500");
  EXPECT_FALSE(numeric.group);
  EXPECT_FALSE(numeric.daclProtected);
  ASSERT_EQ(numeric.dacl.size(), 1u);
  EXPECT_EQ(numeric.dacl[0].mask, 0x1200A9u);
  EXPECT_EQ(numeric.dacl[0].flags, CONTAINER_INHERIT_ACE);

  for (const std::u16string_view bad :
       {u"X:BA", u"O:", u"O:ZZ", u"D:P(A;OICI;FA;;SY)", u"D:P(D;OICI;FA;;;SY)", u"D:P(A;XX;FA;;;SY)",
        u"D:P(A;OICI;FA;;;SY", u"D:P(A;OICI;GX;;;SY)", u"S:(AU;SA;FA;;;WD)"}) {
    SecurityDescriptor ignored;
    EXPECT_EQ(SecurityDescriptorFromSddl(bad, ignored), ERROR_INVALID_PARAMETER)
        << std::string(bad.begin(), bad.end());
  }
}

class FolderSecurityTest : public ::testing::Test {
 protected:
  SecurityDescriptor Query(std::u16string_view path) {
    PathHandle handle;
    EXPECT_EQ(OpenWithoutFollowing(path, handle), ERROR_SUCCESS);
    SecurityDescriptor descriptor;
    EXPECT_EQ(QuerySecurity(handle, descriptor), ERROR_SUCCESS);
    return descriptor;
  }
  std::uint32_t Attributes(std::u16string_view path) {
    PathHandle handle;
    EXPECT_EQ(OpenWithoutFollowing(path, handle), ERROR_SUCCESS);
    std::uint32_t attributes = 0;
    EXPECT_EQ(QueryAttributes(handle, attributes), ERROR_SUCCESS);
    return attributes;
  }

  TestMachine machine_;
};

TEST_F(FolderSecurityTest, OwnerAndModeReadBackAsDescriptors) {
  machine_.MakeFolder(u"C:\\Locked", 0, 0700);
  const SecurityDescriptor locked = Query(u"C:\\Locked");
  const SecurityDescriptor wanted = Parse(kProtectedSddl);
  EXPECT_EQ(locked.owner, BuiltinAdministratorsSid());
  EXPECT_TRUE(locked.daclProtected);
  EXPECT_EQ(locked.dacl, wanted.dacl);

  machine_.MakeFolder(u"C:\\Open", 0, 0755);
  const SecurityDescriptor open = Query(u"C:\\Open");
  EXPECT_FALSE(open.daclProtected);
  const std::vector<AccessAllowedEntry> openEntries = {
      {kBoth, FILE_ALL_ACCESS, LocalSystemSid()},
      {kBoth, FILE_ALL_ACCESS, BuiltinAdministratorsSid()},
      {kBoth, FILE_GENERIC_READ | FILE_GENERIC_EXECUTE, BuiltinUsersSid()}};
  EXPECT_EQ(open.dacl, openEntries);

  machine_.MakeFolder(u"C:\\Users", TestMachine::kUserUid, 0700);
  const SecurityDescriptor user = Query(u"C:\\Users");
  EXPECT_EQ(user.owner, HostUserSid(TestMachine::kUserUid));
  EXPECT_EQ(user.owner->ToText(), u"S-1-5-21-1000-1000-1000-65534");
  EXPECT_FALSE(user.daclProtected);
}

TEST_F(FolderSecurityTest, ApplyingTheProtectedListLocksTheFolder) {
  machine_.MakeFolder(u"C:\\Data", TestMachine::kUserUid, 0777);
  const SecurityDescriptor wanted = Parse(kProtectedSddl);
  PathHandle handle;
  ASSERT_EQ(OpenWithoutFollowing(u"C:\\Data", handle), ERROR_SUCCESS);
  ASSERT_EQ(SetOwnerAndProtectedDacl(handle, *wanted.owner, wanted.dacl), ERROR_SUCCESS);
  EXPECT_EQ(machine_.OwnerUid(u"C:\\Data"), 0u);
  EXPECT_EQ(machine_.Mode(u"C:\\Data"), 0700u);

  // What the host cannot hold is refused, not half applied.
  const SecurityDescriptor wider = Parse(u"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FR;;;BU)");
  EXPECT_EQ(SetOwnerAndProtectedDacl(handle, *wider.owner, wider.dacl), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(SetOwnerAndProtectedDacl(handle, *Sid::FromText(u"S-1-5-21-9-9-9-1"), wanted.dacl),
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(machine_.Mode(u"C:\\Data"), 0700u);
}

TEST_F(FolderSecurityTest, CreateAndRemoveDirectories) {
  const SecurityDescriptor wanted = Parse(kProtectedSddl);
  ASSERT_EQ(CreateDirectoryWithSecurity(u"C:\\New", wanted), ERROR_SUCCESS);
  EXPECT_EQ(machine_.Mode(u"C:\\New"), 0700u);
  EXPECT_EQ(CreateDirectoryWithSecurity(u"C:\\New", wanted), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateDirectoryWithSecurity(u"C:\\Missing\\New", wanted), ERROR_PATH_NOT_FOUND);

  machine_.WriteFile(u"C:\\New\\file", "x");
  EXPECT_EQ(RemoveEmptyDirectory(u"C:\\New"), ERROR_DIR_NOT_EMPTY);
  machine_.Remove(u"C:\\New\\file");
  EXPECT_EQ(RemoveEmptyDirectory(u"C:\\New"), ERROR_SUCCESS);
  EXPECT_FALSE(machine_.Exists(u"C:\\New"));
  EXPECT_EQ(CreateDirectoryWithSecurity(u"D:\\New", wanted), ERROR_PATH_NOT_FOUND);
}

TEST_F(FolderSecurityTest, LinksAreNeverFollowed) {
  machine_.MakeFolder(u"C:\\Target", TestMachine::kUserUid, 0777);
  machine_.MakeLink(u"C:\\Link", u"C:\\Target");
  machine_.WriteFile(u"C:\\File", "x");

  EXPECT_EQ(Attributes(u"C:\\Target"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(Attributes(u"C:\\Link"), FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(Attributes(u"C:\\File"), FILE_ATTRIBUTE_NORMAL);

  const SecurityDescriptor wanted = Parse(kProtectedSddl);
  PathHandle through;
  EXPECT_EQ(OpenWithoutFollowing(u"C:\\Link\\Inner", through), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(CreateDirectoryWithSecurity(u"C:\\Link\\Inner", wanted), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(CreateDirectoryWithSecurity(u"C:\\Link", wanted), ERROR_ALREADY_EXISTS);
  EXPECT_NE(RemoveEmptyDirectory(u"C:\\Link"), ERROR_SUCCESS);

  PathHandle link;
  ASSERT_EQ(OpenWithoutFollowing(u"C:\\Link", link), ERROR_SUCCESS);
  EXPECT_EQ(SetOwnerAndProtectedDacl(link, *wanted.owner, wanted.dacl), ERROR_NOT_SUPPORTED);

  EXPECT_TRUE(machine_.IsLink(u"C:\\Link"));
  EXPECT_EQ(machine_.OwnerUid(u"C:\\Target"), TestMachine::kUserUid);
  EXPECT_EQ(machine_.Mode(u"C:\\Target"), 0777u);
  EXPECT_TRUE(machine_.List(u"C:\\Target").empty());
}

}  // namespace
}  // namespace quill::platform
