#include "platform/test_machine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"

namespace quill::platform {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> SaveAndSet(const char* name, const std::string& value) {
  std::optional<std::string> saved;
  if (const char* old = std::getenv(name)) saved = old;
  setenv(name, value.c_str(), 1);
  return saved;
}

void Restore(const char* name, const std::optional<std::string>& saved) {
  if (saved) {
    setenv(name, saved->c_str(), 1);
  } else {
    unsetenv(name);
  }
}

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

}  // namespace

TestMachine::TestMachine() {
  std::string pattern = (fs::temp_directory_path() / "quill-machine-XXXXXX").string();
  Check(mkdtemp(pattern.data()) != nullptr, "mkdtemp");
  root_ = pattern;
  chmod(root_.c_str(), 0755);
  fs::create_directories(root_ + "/C/ProgramData");
  table_ = VolumeTable({Volume{u'C', VolumeTable::DeviceNameForLetter(u'C'), root_ + "/C"}});
  override_.emplace(table_);
  savedProgramData_ = SaveAndSet("ProgramData", "C:\\ProgramData");
  savedEventLog_ = SaveAndSet("QUILL_EVENT_LOG", root_ + "/eventlog.jsonl");
}

TestMachine::~TestMachine() {
  Restore("ProgramData", savedProgramData_);
  Restore("QUILL_EVENT_LOG", savedEventLog_);
  override_.reset();
  std::error_code ignored;
  fs::remove_all(root_, ignored);
}

std::string TestMachine::HostPath(std::u16string_view windowsPath) const {
  auto host = table_.ToHostPath(windowsPath);
  if (!host) throw std::invalid_argument("not a path on C: " + Utf16ToUtf8(windowsPath));
  return *host;
}

void TestMachine::MakeFolder(std::u16string_view path, std::uint32_t uid, std::uint32_t mode) {
  const std::string host = HostPath(path);
  fs::create_directories(fs::path(host).parent_path());
  Check(mkdir(host.c_str(), 0700) == 0 || errno == EEXIST, "mkdir " + host);
  Check(chown(host.c_str(), uid, uid == 0 ? 0 : uid) == 0, "chown " + host);
  Check(chmod(host.c_str(), mode) == 0, "chmod " + host);
}

void TestMachine::WriteFile(std::u16string_view path, std::string_view content) {
  std::ofstream file(HostPath(path), std::ios::binary | std::ios::trunc);
  file << content;
  Check(static_cast<bool>(file), "write " + HostPath(path));
}

void TestMachine::InstallProgram(std::u16string_view path, const std::string& hostProgram) {
  const fs::path target = HostPath(path);
  fs::create_directories(target.parent_path());
  fs::copy_file(hostProgram, target, fs::copy_options::overwrite_existing);
  fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
}

void TestMachine::MakeLink(std::u16string_view path, std::u16string_view target) {
  Check(symlink(HostPath(target).c_str(), HostPath(path).c_str()) == 0, "symlink");
}

void TestMachine::MakeHardLink(std::u16string_view path, std::u16string_view target) {
  fs::create_hard_link(HostPath(target), HostPath(path));
}

void TestMachine::Remove(std::u16string_view path) { fs::remove_all(HostPath(path)); }

void TestMachine::SetWriteTime(std::u16string_view path, std::int64_t unixSeconds) {
  const auto time = fs::file_time_type::clock::from_sys(
      std::chrono::sys_seconds(std::chrono::seconds(unixSeconds)));
  fs::last_write_time(HostPath(path), time);
}

void TestMachine::SetMode(std::u16string_view path, std::uint32_t mode) {
  if (chmod(HostPath(path).c_str(), mode) != 0) throw std::runtime_error("chmod " + HostPath(path));
}

void TestMachine::SetOwner(std::u16string_view path, std::uint32_t uid) {
  if (lchown(HostPath(path).c_str(), uid, uid) != 0) throw std::runtime_error("lchown " + HostPath(path));
}

bool TestMachine::Exists(std::u16string_view path) const {
  struct stat status {};
  return lstat(HostPath(path).c_str(), &status) == 0;
}

bool TestMachine::IsLink(std::u16string_view path) const {
  struct stat status {};
  return lstat(HostPath(path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

std::optional<std::uint32_t> TestMachine::OwnerUid(std::u16string_view path) const {
  struct stat status {};
  if (lstat(HostPath(path).c_str(), &status) != 0) return std::nullopt;
  return status.st_uid;
}

std::optional<std::uint32_t> TestMachine::Mode(std::u16string_view path) const {
  struct stat status {};
  if (lstat(HostPath(path).c_str(), &status) != 0) return std::nullopt;
  return status.st_mode & 07777;
}

std::optional<std::int64_t> TestMachine::ChangeTime(std::u16string_view path) const {
  struct stat status {};
  if (lstat(HostPath(path).c_str(), &status) != 0) return std::nullopt;
  return std::int64_t{status.st_ctim.tv_sec} * 1'000'000'000 + status.st_ctim.tv_nsec;
}

std::string TestMachine::ReadFile(std::u16string_view path) const {
  std::ifstream file(HostPath(path), std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> TestMachine::List(std::u16string_view path) const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(HostPath(path), error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> TestMachine::EventLogLines() const {
  std::vector<std::string> lines;
  std::ifstream file(root_ + "/eventlog.jsonl");
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  return lines;
}

}  // namespace quill::platform
