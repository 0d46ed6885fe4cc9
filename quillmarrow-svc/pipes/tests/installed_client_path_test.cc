#include "pipes/installed_client_path.h"

#include <gtest/gtest.h>

#include "platform/windows_path.h"

namespace quill {
namespace {

// The client paths the admission compares, in the normal form it compares them in.
TEST(ClientImagePathForm, ResolvesSeparatorsDotsAndParents) {
  struct Case {
    std::u16string_view path;
    std::u16string_view normal;
  };
  const Case cases[] = {
      {u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe", u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe"},
      {u"C:/Program Files//Quillmarrow/./ui/quillui.exe", u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe"},
      {u"C:\\Program Files\\Quillmarrow\\service\\..\\ui\\quillui.exe",
       u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe"},
      {u"C:\\a\\b\\..\\..\\..\\c.exe", u"C:\\c.exe"},  // never above the root
      {u"C:\\a\\", u"C:\\a"},
      {u"C:\\..", u"C:\\"},
      {u"C:\\", u"C:\\"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::LexicallyNormalWindowsPath(c.path), c.normal);
  }
}

TEST(ExpectedClientImagePath, IsBesideTheFolderOfTheServiceProgram) {
  EXPECT_EQ(ExpectedClientImagePath(u"C:\\Program Files\\Quillmarrow\\service\\quillsvc.exe", u"ui\\quillui.exe"),
            u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe");
  EXPECT_EQ(ExpectedClientImagePath(u"D:\\Q\\svc\\.\\quillsvc.exe", u"browserhost\\quillbrowserhost.exe"),
            u"D:\\Q\\browserhost\\quillbrowserhost.exe");
}

}  // namespace
}  // namespace quill
