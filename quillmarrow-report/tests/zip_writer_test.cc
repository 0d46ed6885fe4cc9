#include "package/zip_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "package_fixture.h"
#include "platform/folder_handles.h"

namespace quill::report::package {
namespace {

// The source changes between its measure and its copy, as a log the
// service writes to would.
class ZipWriterTest : public PackageTest {
 protected:
  platform::OpenFile OpenMeasured(std::u16string_view path, std::string_view content, std::uint64_t& size) {
    Found(path, "x", content);
    platform::FolderHandle folder;
    std::u16string name;
    EXPECT_EQ(platform::FolderHandle::OpenParent(path, folder, name), platform::ERROR_SUCCESS);
    platform::OpenFile file;
    EXPECT_EQ(folder.OpenChildFile(name, file), platform::ERROR_SUCCESS);
    platform::OpenFileInformation information;
    EXPECT_EQ(file.Query(information), platform::ERROR_SUCCESS);
    size = information.size;
    return file;
  }
  std::unique_ptr<ZipWriter> NewArchive(std::u16string_view path) {
    machine_.MakeFolder(platform::WindowsParentPath(path));
    platform::FolderHandle folder;
    std::u16string name;
    EXPECT_EQ(platform::FolderHandle::OpenParent(path, folder, name), platform::ERROR_SUCCESS);
    platform::OpenFile file;
    EXPECT_EQ(folder.CreateChildFile(name, file), platform::ERROR_SUCCESS);
    return ZipWriter::Create(std::move(file));
  }
};

TEST_F(ZipWriterTest, GrowingFileGivesItsMeasuredBytes) {
  std::uint64_t size = 0;
  platform::OpenFile log = OpenMeasured(u"C:\\Logs\\quillsvc.log", std::string(20'000, 'a'), size);
  machine_.WriteFile(u"C:\\Logs\\quillsvc.log", std::string(20'000, 'a') + std::string(5000, 'b'));
  std::unique_ptr<ZipWriter> writer = NewArchive(u"C:\\Out\\a.zip");
  ASSERT_TRUE(writer);
  EntryReadNote note;
  ASSERT_TRUE(writer->AddBytes("report.json", "{}"));
  ASSERT_TRUE(writer->AddFile("logs/service/quillsvc.log", log, size, note));
  EXPECT_TRUE(writer->Finish());
  EXPECT_FALSE(note.read_failed);
  EXPECT_FALSE(note.ended_short);
  const std::vector<std::string> lines = Oracle(ReportPackage{u"C:\\Out\\a.zip", "", {}, {}, 0, 0});
  ASSERT_GE(lines.size(), 2u);
  EXPECT_THAT(lines[1], ::testing::HasSubstr("sha256=" + Sha256(std::string(20'000, 'a'))));
}

TEST_F(ZipWriterTest, TruncatedFileIsNotedAsShort) {
  std::uint64_t size = 0;
  platform::OpenFile log = OpenMeasured(u"C:\\Logs\\quillsvc.log", std::string(20'000, 'a'), size);
  machine_.WriteFile(u"C:\\Logs\\quillsvc.log", "cut");
  std::unique_ptr<ZipWriter> writer = NewArchive(u"C:\\Out\\a.zip");
  ASSERT_TRUE(writer);
  EntryReadNote note;
  ASSERT_TRUE(writer->AddBytes("report.json", "{}"));
  ASSERT_TRUE(writer->AddFile("logs/service/quillsvc.log", log, size, note));
  writer->Finish();
  EXPECT_TRUE(note.ended_short);
}

}  // namespace
}  // namespace quill::report::package
