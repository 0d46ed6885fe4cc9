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
