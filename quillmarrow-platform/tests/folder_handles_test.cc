#include "platform/folder_handles.h"

#include <gtest/gtest.h>

#include "platform/folder_security.h"
#include "platform/test_machine.h"

namespace quill::platform {
namespace {

TEST(FolderHandlesTest, AWalkRefusesALinkAnywhereOnTheWay) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\Users\\alice\\AppData");
  machine.MakeFolder(u"C:\\Outside\\Quillmarrow");
  machine.MakeLink(u"C:\\Users\\alice\\AppData\\Local", u"C:\\Outside");
  FolderHandle folder;
  EXPECT_EQ(FolderHandle::Open(u"C:\\Users\\alice\\AppData\\Local\\Quillmarrow", folder), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(FolderHandle::Open(u"C:\\Users\\alice\\AppData\\Local", folder), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(FolderHandle::Open(u"C:\\Users\\alice\\Missing\\x", folder), ERROR_PATH_NOT_FOUND);
  ASSERT_EQ(FolderHandle::Open(u"c:\\USERS\\Alice\\appdata", folder), ERROR_SUCCESS);
  std::uint32_t attributes = 0;
  ASSERT_EQ(folder.ChildAttributes(u"local", attributes), ERROR_SUCCESS);
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY);
  FolderHandle child;
  EXPECT_EQ(folder.OpenChild(u"Local", child), ERROR_CANT_RESOLVE_FILENAME);
  EXPECT_EQ(folder.OpenChild(u"..", child), ERROR_INVALID_NAME);
  EXPECT_EQ(folder.OpenChild(u"a\\b", child), ERROR_INVALID_NAME);

  // Removing the link as a folder takes the link only.
  EXPECT_EQ(folder.RemoveChildFolder(u"Local"), ERROR_SUCCESS);
  EXPECT_FALSE(machine.Exists(u"C:\\Users\\alice\\AppData\\Local"));
  EXPECT_TRUE(machine.Exists(u"C:\\Outside\\Quillmarrow"));
}

TEST(FolderHandlesTest, FilesOpenAndAreCreatedWithoutFollowingALink) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\Data");
  machine.MakeFolder(u"C:\\Secret", 0, 0700);
  machine.WriteFile(u"C:\\Secret\\key", "secret");
  machine.WriteFile(u"C:\\Data\\log.txt", "log");
  machine.MakeLink(u"C:\\Data\\link.txt", u"C:\\Secret\\key");
  machine.MakeHardLink(u"C:\\Data\\hard.txt", u"C:\\Secret\\key");
  FolderHandle folder;
  ASSERT_EQ(FolderHandle::Open(u"C:\\Data", folder), ERROR_SUCCESS);

  OpenFile file;
  EXPECT_EQ(folder.OpenChildFile(u"link.txt", file), ERROR_CANT_RESOLVE_FILENAME);
  ASSERT_EQ(folder.OpenChildFile(u"hard.txt", file), ERROR_SUCCESS);
  OpenFileInformation information;
  ASSERT_EQ(file.Query(information), ERROR_SUCCESS);
  EXPECT_EQ(information.linkCount, 2u);
  ASSERT_EQ(folder.OpenChildFile(u"LOG.TXT", file), ERROR_SUCCESS);
  ASSERT_EQ(file.Query(information), ERROR_SUCCESS);
  EXPECT_EQ(information.type, FileType::Regular);
  EXPECT_EQ(information.size, 3u);
  char buffer[8];
  std::size_t read = 0;
  ASSERT_EQ(file.Read(buffer, read), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, read), "log");

  OpenFile created;
  EXPECT_EQ(folder.CreateChildFile(u"link.txt", created), ERROR_FILE_EXISTS);
  EXPECT_EQ(folder.CreateChildFile(u"log.txt", created), ERROR_FILE_EXISTS);
  ASSERT_EQ(folder.CreateChildFile(u"new.txt", created), ERROR_SUCCESS);
  EXPECT_EQ(created.Write("abc"), ERROR_SUCCESS);
  EXPECT_EQ(created.Seek(1, SeekOrigin::Begin), ERROR_SUCCESS);
  EXPECT_EQ(created.Write("X"), ERROR_SUCCESS);
  EXPECT_EQ(created.Seek(-1, SeekOrigin::Begin), ERROR_INVALID_PARAMETER);
  created.Close();
  EXPECT_EQ(machine.ReadFile(u"C:\\Data\\new.txt"), "aXc");
  EXPECT_EQ(machine.Mode(u"C:\\Data\\new.txt"), 0600u);

  // A rename over a link replaces the link, never its target.
  EXPECT_EQ(folder.RenameChild(u"new.txt", u"link.txt"), ERROR_SUCCESS);
  EXPECT_EQ(machine.ReadFile(u"C:\\Secret\\key"), "secret");
  EXPECT_FALSE(machine.IsLink(u"C:\\Data\\link.txt"));

  FolderHandle mine;
  ASSERT_EQ(folder.CreatePrivateChildFolder(u"private", mine), ERROR_SUCCESS);
  EXPECT_EQ(machine.Mode(u"C:\\Data\\private"), 0700u);
  EXPECT_EQ(folder.CreatePrivateChildFolder(u"private", mine), ERROR_ALREADY_EXISTS);
}

TEST(FolderHandlesTest, AReadOnlyFileIsKeptUntilTheAttributeIsCleared) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\Data");
  machine.WriteFile(u"C:\\Data\\file.txt", "x");
  machine.SetMode(u"C:\\Data\\file.txt", 0444);
  FolderHandle folder;
  ASSERT_EQ(FolderHandle::Open(u"C:\\Data", folder), ERROR_SUCCESS);
  std::vector<FolderChild> children;
  ASSERT_EQ(folder.List(children), ERROR_SUCCESS);
  ASSERT_EQ(children.size(), 1u);
  EXPECT_EQ(children[0].name, u"file.txt");
  EXPECT_EQ(children[0].attributes, FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(folder.DeleteChildFile(u"FILE.TXT"), ERROR_ACCESS_DENIED);
  ASSERT_EQ(folder.SetChildReadOnly(u"file.txt", false), ERROR_SUCCESS);
  EXPECT_EQ(folder.DeleteChildFile(u"file.txt"), ERROR_SUCCESS);
  EXPECT_EQ(folder.DeleteChildFile(u"file.txt"), ERROR_FILE_NOT_FOUND);
}

TEST(FolderHandlesTest, FoldersAreRemovedOnlyWhenEmpty) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\Data\\Inner");
  machine.WriteFile(u"C:\\Data\\Inner\\file.txt", "x");
  FolderHandle folder;
  ASSERT_EQ(FolderHandle::Open(u"C:\\Data", folder), ERROR_SUCCESS);
  EXPECT_EQ(folder.DeleteChildFile(u"Inner"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(folder.RemoveChildFolder(u"Inner"), ERROR_DIR_NOT_EMPTY);
  FolderHandle inner;
  ASSERT_EQ(folder.OpenChild(u"Inner", inner), ERROR_SUCCESS);
  EXPECT_EQ(inner.RemoveChildFolder(u"file.txt"), ERROR_DIRECTORY);
  ASSERT_EQ(inner.DeleteChildFile(u"file.txt"), ERROR_SUCCESS);
  EXPECT_EQ(folder.RemoveChildFolder(u"Inner"), ERROR_SUCCESS);
  EXPECT_FALSE(machine.Exists(u"C:\\Data\\Inner"));
}

}  // namespace
}  // namespace quill::platform
