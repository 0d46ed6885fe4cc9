#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/scoped_file_size_limit.h"
#include "platform/volumes.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

// A machine with C: and D: in a fresh host folder, installed as the volume
// table; helpers set up host state by Windows path.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/quill-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    fs::create_directories(root_ / "C");
    fs::create_directories(root_ / "D");
    table_.emplace(VolumeTable::FromMachineRoot(root_.string()));
    override_.emplace(*table_);
  }
  void TearDown() override {
    override_.reset();
    fs::remove_all(root_);
  }

  fs::path Host(std::u16string_view path) { return *table_->ToHostPath(path); }
  void MakeFolder(std::u16string_view path) { fs::create_directories(Host(path)); }
  void MakeFile(std::u16string_view path, std::string_view content = "x") {
    std::ofstream(Host(path), std::ios::binary) << content;
  }
  void MakeLink(std::u16string_view path, std::u16string_view target) {
    fs::create_symlink(Host(target), Host(path));
  }
  std::string Content(std::u16string_view path) {
    std::ostringstream out;
    out << std::ifstream(Host(path), std::ios::binary).rdbuf();
    return out.str();
  }
  void WriteFile(std::u16string_view path, std::string_view content) {
    WritableFile file;
    ASSERT_EQ(OpenFileForWriting(path, CreateDisposition::CreateAlways, file), ERROR_SUCCESS);
    ASSERT_EQ(file.Write(content), ERROR_SUCCESS);
    ASSERT_EQ(file.Close(), ERROR_SUCCESS);
  }

  fs::path root_;
  std::optional<VolumeTable> table_;
  std::optional<ScopedVolumeTableOverride> override_;
};

TEST_F(Files, StatusOfEveryKindOfPath) {
  MakeFolder(u"C:\\dir");
  MakeFile(u"C:\\dir\\file.txt");
  MakeLink(u"C:\\dir\\link", u"C:\\dir\\file.txt");
  MakeLink(u"C:\\dir\\dangling", u"C:\\dir\\gone");
  MakeLink(u"C:\\dir\\loop", u"C:\\dir\\loop");
  struct Case {
    std::u16string_view path;
    FileType followed;
    Win32Error error;
    FileType notFollowed;
  } cases[] = {
      {u"C:\\dir", FileType::Directory, ERROR_SUCCESS, FileType::Directory},
      {u"c:/dir/file.txt", FileType::Regular, ERROR_SUCCESS, FileType::Regular},
      {u"\\Device\\HarddiskVolume3\\dir\\file.txt", FileType::Regular, ERROR_SUCCESS, FileType::Regular},
      {u"C:\\dir\\link", FileType::Regular, ERROR_SUCCESS, FileType::Symlink},
      {u"C:\\dir\\dangling", FileType::NotFound, ERROR_FILE_NOT_FOUND, FileType::Symlink},
      {u"C:\\dir\\missing.txt", FileType::NotFound, ERROR_FILE_NOT_FOUND, FileType::NotFound},
      {u"C:\\nodir\\missing.txt", FileType::NotFound, ERROR_PATH_NOT_FOUND, FileType::NotFound},
      {u"C:\\dir\\file.txt\\below", FileType::NotFound, ERROR_PATH_NOT_FOUND, FileType::NotFound},
      {u"E:\\anything", FileType::NotFound, ERROR_PATH_NOT_FOUND, FileType::NotFound},
      {u"C:\\bad|name", FileType::NotFound, ERROR_INVALID_NAME, FileType::NotFound},
      {u"C:\\dir\\loop", FileType::Unknown, ERROR_CANT_RESOLVE_FILENAME, FileType::Symlink},
  };
  for (const Case& c : cases) {
    const FileStatus followed = QueryFileStatus(c.path);
    EXPECT_EQ(followed.type, c.followed) << fs::path(c.path).string();
    EXPECT_EQ(followed.error, c.error) << fs::path(c.path).string();
    EXPECT_EQ(QueryLinkStatus(c.path).type, c.notFollowed) << fs::path(c.path).string();
  }
}

TEST_F(Files, SizeAndWriteTimeOfWhatALinkNamesOrOfTheLinkItself) {
  MakeFolder(u"C:\\dir");
  MakeFile(u"C:\\dir\\file.txt", "hello");
  MakeLink(u"C:\\dir\\link", u"C:\\dir\\file.txt");
  const auto setTime = [&](std::u16string_view path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 700}, {seconds, 700}};
    ASSERT_EQ(utimensat(AT_FDCWD, Host(path).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  };
  setTime(u"C:\\dir\\file.txt", 1'700'000'000);
  setTime(u"C:\\dir\\link", 1'600'000'000);

  FileAttributeData data;
  ASSERT_EQ(QueryFileAttributeData(u"C:\\dir\\link", LinkFollowing::Follow, data), ERROR_SUCCESS);
  EXPECT_EQ(data.type, FileType::Regular);
  EXPECT_EQ(data.size, 5u);
  EXPECT_EQ(data.lastWriteTime, UnixSecondsToFileTime(1'700'000'000) + 7);
  ASSERT_EQ(QueryFileAttributeData(u"C:\\dir\\link", LinkFollowing::DoNotFollow, data), ERROR_SUCCESS);
  EXPECT_EQ(data.type, FileType::Symlink);
  EXPECT_EQ(data.lastWriteTime, UnixSecondsToFileTime(1'600'000'000) + 7);
  EXPECT_EQ(QueryFileAttributeData(u"C:\\dir", LinkFollowing::Follow, data), ERROR_SUCCESS);
  EXPECT_EQ(data.type, FileType::Directory);
  EXPECT_EQ(QueryFileAttributeData(u"C:\\dir\\missing", LinkFollowing::DoNotFollow, data), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(data.type, FileType::Directory);  // untouched by the failure
}

TEST_F(Files, ReadWholeFile) {
  MakeFolder(u"C:\\dir");
  const std::string binary("a\0b\r\n\xff", 6);
  MakeFile(u"C:\\dir\\data.bin", binary);
  std::string contents = "old";
  EXPECT_EQ(ReadWholeFile(u"C:\\dir\\data.bin", contents), ERROR_SUCCESS);
  EXPECT_EQ(contents, binary);
  MakeFile(u"C:\\dir\\empty");
  fs::resize_file(Host(u"C:\\dir\\empty"), 0);
  EXPECT_EQ(ReadWholeFile(u"C:\\dir\\empty", contents), ERROR_SUCCESS);
  EXPECT_EQ(contents, "");
  contents = "kept";
  EXPECT_EQ(ReadWholeFile(u"C:\\dir", contents), ERROR_ACCESS_DENIED);
  ASSERT_EQ(mkfifo(Host(u"C:\\dir\\pipe").c_str(), 0600), 0);
  EXPECT_EQ(ReadWholeFile(u"C:\\dir\\pipe", contents), ERROR_ACCESS_DENIED);  // without blocking
  EXPECT_EQ(ReadWholeFile(u"C:\\dir\\none", contents), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(ReadWholeFile(u"C:\\none\\none", contents), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(contents, "kept");
}

TEST_F(Files, OpenForWritingFollowsItsDisposition) {
  WritableFile file;
  EXPECT_EQ(OpenFileForWriting(u"C:\\f", CreateDisposition::OpenExisting, file), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(file.Write("x"), ERROR_INVALID_HANDLE);

  WriteFile(u"C:\\f", "first content");
  EXPECT_EQ(OpenFileForWriting(u"C:\\f", CreateDisposition::CreateNew, file), ERROR_FILE_EXISTS);
  ASSERT_EQ(OpenFileForWriting(u"C:\\f", CreateDisposition::OpenExisting, file), ERROR_SUCCESS);
  EXPECT_EQ(file.Write("FIRST"), ERROR_SUCCESS);
  EXPECT_EQ(file.Flush(), ERROR_SUCCESS);
  EXPECT_EQ(file.Close(), ERROR_SUCCESS);
  EXPECT_EQ(file.Close(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(Content(u"C:\\f"), "FIRST content");

  WriteFile(u"C:\\f", "new");
  EXPECT_EQ(Content(u"C:\\f"), "new");
  ASSERT_EQ(OpenFileForWriting(u"C:\\g", CreateDisposition::OpenAlways, file), ERROR_SUCCESS);
  WritableFile moved(std::move(file));
  EXPECT_TRUE(moved.IsOpen());
  EXPECT_FALSE(file.IsOpen());  // NOLINT(bugprone-use-after-move)

  MakeFolder(u"C:\\dir");
  EXPECT_EQ(OpenFileForWriting(u"C:\\dir", CreateDisposition::OpenAlways, file), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenFileForWriting(u"C:\\nodir\\f", CreateDisposition::CreateAlways, file),
            ERROR_PATH_NOT_FOUND);
}

// A write the disk takes only part of (here the kernel's own short write at
// the file size limit) leaves no part of it past where the file ended; the
// next write goes where the failed one began.
TEST_F(Files, AWriteTheDiskTakesOnlyPartOfIsCutBackToTheOldEnd) {
  struct Case {
    const char* name;
    CreateDisposition disposition;
    bool writeFirst;         // the ten bytes through this handle, before the failing write
    std::string_view failing;
    const char* expected;    // after the failing write and "XY"
  };
  const Case cases[] = {
      {"append", CreateDisposition::AppendAlways, false, "abcdefghij", "0123456789XY"},
      {"sequential", CreateDisposition::CreateAlways, true, "abcdefghij", "0123456789XY"},
      {"overwrite and extend", CreateDisposition::OpenExisting, false, "ABCDEFGHIJKLMNOPQRST", "XYCDEFGHIJ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MakeFile(u"C:\\f", "0123456789");
    WritableFile file;
    ASSERT_EQ(OpenFileForWriting(u"C:\\f", c.disposition, file), ERROR_SUCCESS);
    if (c.writeFirst) {
      ASSERT_EQ(file.Write("0123456789"), ERROR_SUCCESS);
    }
    {
      ScopedFileSizeLimit limit(15);
      ASSERT_TRUE(limit.Applied());
      EXPECT_NE(file.Write(c.failing), ERROR_SUCCESS);
    }
    EXPECT_EQ(fs::file_size(Host(u"C:\\f")), 10u);
    EXPECT_EQ(file.Write("XY"), ERROR_SUCCESS);
    EXPECT_EQ(file.Close(), ERROR_SUCCESS);
    EXPECT_EQ(Content(u"C:\\f"), c.expected);
  }
}

// The sequence of a durable, atomic replace, as a configuration save does it.
TEST_F(Files, DurableReplaceByRename) {
  MakeFolder(u"C:\\data");
  WriteFile(u"C:\\data\\config.yaml", "old");
  WriteFile(u"C:\\data\\config.yaml.tmp", "new");
  EXPECT_EQ(ReplaceFileByRename(u"C:\\data\\config.yaml.tmp", u"C:\\data\\config.yaml"), ERROR_SUCCESS);
  EXPECT_EQ(FlushFolder(u"C:\\data"), ERROR_SUCCESS);
  EXPECT_EQ(Content(u"C:\\data\\config.yaml"), "new");
  EXPECT_EQ(QueryFileStatus(u"C:\\data\\config.yaml.tmp").type, FileType::NotFound);

  EXPECT_EQ(ReplaceFileByRename(u"C:\\data\\none", u"C:\\data\\config.yaml"), ERROR_FILE_NOT_FOUND);
  MakeFolder(u"C:\\data\\sub");
  MakeFile(u"C:\\data\\sub\\inside");
  EXPECT_EQ(ReplaceFileByRename(u"C:\\data\\config.yaml", u"C:\\data\\sub"), ERROR_ACCESS_DENIED);
  MakeFolder(u"C:\\data\\empty");
  MakeFolder(u"C:\\data\\other");
  EXPECT_EQ(ReplaceFileByRename(u"C:\\data\\other", u"C:\\data\\empty"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReplaceFileByRename(u"C:\\data\\config.yaml", u"C:\\nodir\\x"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(FlushFolder(u"C:\\data\\config.yaml"), ERROR_DIRECTORY);
  EXPECT_EQ(FlushFolder(u"C:\\nodir"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(Content(u"C:\\data\\config.yaml"), "new");
}

TEST_F(Files, RenameAcrossVolumesIsRefusedWhenTheHostSaysSo) {
  WriteFile(u"C:\\f", "x");
  // Both drives share one host file system here, so the host may allow it;
  // when it refuses, the error is the platform's.
  const Win32Error error = ReplaceFileByRename(u"C:\\f", u"D:\\f");
  EXPECT_TRUE(error == ERROR_SUCCESS || error == ERROR_NOT_SAME_DEVICE) << error;
}

TEST_F(Files, FoldersCreateListAndRemove) {
  EXPECT_EQ(CreateFolderTree(u"C:\\a\\b\\c"), ERROR_SUCCESS);
  EXPECT_EQ(CreateFolderTree(u"C:\\a\\b\\c"), ERROR_SUCCESS);
  EXPECT_EQ(QueryFileStatus(u"C:\\a\\b\\c").type, FileType::Directory);
  WriteFile(u"C:\\a\\b\\file", "x");
  EXPECT_EQ(CreateFolderTree(u"C:\\a\\b\\file"), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(CreateFolderTree(u"C:\\a\\b\\file\\sub"), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFolderTree(u"E:\\x"), ERROR_PATH_NOT_FOUND);
  MakeLink(u"C:\\a\\b\\link", u"C:\\a\\b\\file");

  std::vector<FolderEntry> entries;
  ASSERT_EQ(ListFolder(u"C:\\a\\b", entries), ERROR_SUCCESS);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, u"c");
  EXPECT_EQ(entries[0].type, FileType::Directory);
  EXPECT_EQ(entries[1].name, u"file");
  EXPECT_EQ(entries[1].type, FileType::Regular);
  EXPECT_EQ(entries[2].name, u"link");
  EXPECT_EQ(entries[2].type, FileType::Symlink);
  EXPECT_EQ(ListFolder(u"C:\\a\\b\\file", entries), ERROR_DIRECTORY);
  EXPECT_EQ(ListFolder(u"C:\\none", entries), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(entries.size(), 3u);

  EXPECT_EQ(RemoveFile(u"C:\\a\\b\\link"), ERROR_SUCCESS);
  EXPECT_EQ(QueryFileStatus(u"C:\\a\\b\\file").type, FileType::Regular);  // the target stays
  EXPECT_EQ(RemoveFile(u"C:\\a\\b\\file"), ERROR_SUCCESS);
  EXPECT_EQ(RemoveFile(u"C:\\a\\b\\file"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RemoveFile(u"C:\\a\\b\\c"), ERROR_ACCESS_DENIED);
}

TEST_F(Files, EveryCallFailsWithAnInjectedFault) {
  MakeFolder(u"C:\\dir");
  WriteFile(u"C:\\dir\\f", "x");
  WritableFile open;
  ASSERT_EQ(OpenFileForWriting(u"C:\\dir\\g", CreateDisposition::CreateAlways, open), ERROR_SUCCESS);
  std::string contents;
  std::vector<FolderEntry> entries;
  WritableFile file;
  struct Case {
    std::string_view operation;
    std::function<Win32Error()> call;
  } cases[] = {
      {fault::kFileStatus, [] { return QueryFileStatus(u"C:\\dir\\f").error; }},
      {fault::kFileStatus, [] { return QueryLinkStatus(u"C:\\dir\\f").error; }},
      {fault::kFileStatus, [] {
         FileAttributeData data;
         return QueryFileAttributeData(u"C:\\dir\\f", LinkFollowing::DoNotFollow, data);
       }},
      {fault::kFileOpen, [&] { return ReadWholeFile(u"C:\\dir\\f", contents); }},
      {fault::kFileRead, [&] { return ReadWholeFile(u"C:\\dir\\f", contents); }},
      {fault::kFileOpen, [&] { return OpenFileForWriting(u"C:\\dir\\f", CreateDisposition::OpenExisting, file); }},
      {fault::kFileWrite, [&] { return open.Write("x"); }},
      {fault::kFileFlush, [&] { return open.Flush(); }},
      {fault::kFileRename, [] { return ReplaceFileByRename(u"C:\\dir\\f", u"C:\\dir\\h"); }},
      {fault::kFileDelete, [] { return RemoveFile(u"C:\\dir\\f"); }},
      {fault::kDirCreate, [] { return CreateFolderTree(u"C:\\dir\\new"); }},
      {fault::kDirList, [&] { return ListFolder(u"C:\\dir", entries); }},
      {fault::kDirFlush, [] { return FlushFolder(u"C:\\dir"); }},
      {fault::kFileClose, [&] { return open.Close(); }},
  };
  for (const Case& c : cases) {
    ScopedFault fault(c.operation, ERROR_WRITE_FAULT);
    EXPECT_EQ(c.call(), ERROR_WRITE_FAULT) << c.operation;
    EXPECT_EQ(fault.Failures(), 1u) << c.operation;
  }
  // Nothing was changed by the failed calls; the failed close still closed.
  EXPECT_EQ(Content(u"C:\\dir\\f"), "x");
  EXPECT_EQ(QueryFileStatus(u"C:\\dir\\new").type, FileType::NotFound);
  EXPECT_FALSE(open.IsOpen());
  EXPECT_FALSE(file.IsOpen());
}

TEST_F(Files, FaultsMatchPathsBelowTheirFolderAndCountCalls) {
  MakeFolder(u"C:\\Secret\\inner");
  MakeFolder(u"C:\\SecretNot");
  ScopedFault fault(fault::kFileStatus, ERROR_ACCESS_DENIED, u"c:/secret");
  EXPECT_EQ(QueryFileStatus(u"C:\\Secret").error, ERROR_ACCESS_DENIED);
  const FileStatus inner = QueryFileStatus(u"C:\\SECRET\\inner\\x.exe");
  EXPECT_EQ(inner.type, FileType::Unknown);
  EXPECT_EQ(inner.error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(QueryFileStatus(u"C:\\SecretNot").type, FileType::Directory);
  EXPECT_EQ(QueryFileStatus(u"C:\\").type, FileType::Directory);
  EXPECT_EQ(fault.MatchingCalls(), 2u);
  EXPECT_EQ(fault.Failures(), 2u);
}

TEST_F(Files, FaultOnlyOnTheNthCallAndNewestWins) {
  MakeFolder(u"C:\\dir");
  ScopedFault second(fault::kDirList, ERROR_NOT_READY, u"", 2);
  std::vector<FolderEntry> entries;
  EXPECT_EQ(ListFolder(u"C:\\dir", entries), ERROR_SUCCESS);
  EXPECT_EQ(ListFolder(u"C:\\dir", entries), ERROR_NOT_READY);
  EXPECT_EQ(ListFolder(u"C:\\dir", entries), ERROR_SUCCESS);
  {
    ScopedFault always(fault::kDirList, ERROR_BUSY);
    EXPECT_EQ(ListFolder(u"C:\\dir", entries), ERROR_BUSY);
  }
  EXPECT_EQ(ListFolder(u"C:\\dir", entries), ERROR_SUCCESS);
  EXPECT_EQ(second.MatchingCalls(), 5u);
  EXPECT_EQ(second.Failures(), 1u);
}

TEST_F(Files, FaultsFromManyThreads) {
  MakeFolder(u"C:\\dir");
  ScopedFault fault(fault::kFileStatus, ERROR_ACCESS_DENIED, u"C:\\dir");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(QueryFileStatus(u"C:\\dir").error, ERROR_ACCESS_DENIED);
        EXPECT_EQ(QueryFileStatus(u"C:\\").error, ERROR_SUCCESS);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(fault.Failures(), 400u);
}

}  // namespace
}  // namespace quill::platform
