#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/peer_processes.h"
#include "platform/test_machine.h"
#include "platform/text.h"

extern char** environ;

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kAdmissionRights = SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;
constexpr std::uint32_t kLongWaitMs = 60'000;

// A child running `program` (a shell) that waits for its standard input to
// close, then exits with `exitCode`. Killed and reaped by its pid when the
// test did not.
class Child {
 public:
  Child(const std::string& program, int exitCode) {
    int input[2];
    if (::pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe2");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    const std::string script = "read line; exit " + std::to_string(exitCode);
    const char* argv[] = {program.c_str(), "-c", script.c_str(), nullptr};
    const int error = ::posix_spawn(&pid_, program.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    if (error != 0) {
      ::close(input[1]);
      throw std::runtime_error("posix_spawn " + program);
    }
    input_ = input[1];
  }
  ~Child() {
    if (input_ >= 0) ::close(input_);
    if (!reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::uint32_t Pid() const { return static_cast<std::uint32_t>(pid_); }
  // Closes its input: the child exits with its code.
  void Finish() {
    ::close(input_);
    input_ = -1;
  }
  void Kill() { ::kill(pid_, SIGKILL); }
  // Waits for its end and collects it: the pid is free for others then.
  void Reap() {
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  bool reaped_ = false;
};

UniqueFd HostProcessDescriptor(std::uint32_t pid) {
  return UniqueFd(static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)));
}

// A machine whose drive C: holds a copy of the host's shell at kProgram.
class ProcessTest : public ::testing::Test {
 protected:
  static constexpr std::u16string_view kProgram = u"C:\\Tools\\Mixed Case\\Runner.EXE";
  static constexpr std::u16string_view kNativeProgram = u"\\Device\\HarddiskVolume3\\Tools\\Mixed Case\\Runner.EXE";

  ProcessTest() {
    machine_.MakeFolder(u"C:\\Tools\\Mixed Case");
    fs::copy_file("/bin/sh", ProgramHostPath());
    fs::permissions(ProgramHostPath(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  }

  std::string ProgramHostPath() const { return machine_.HostPath(kProgram); }

  ProcessHandle Open(const Child& child, std::uint32_t rights = kAdmissionRights) {
    ProcessHandle process;
    EXPECT_EQ(OpenProcess(rights, false, child.Pid(), &process), ERROR_SUCCESS);
    EXPECT_TRUE(process.IsOpen());
    return process;
  }

  static Win32Error ImagePath(const ProcessHandle& process, std::uint32_t flags, std::u16string* path,
                              std::uint32_t capacity = 32768) {
    return QueryFullProcessImageName(process, flags, capacity, path);
  }

  TestMachine machine_;
};

TEST_F(ProcessTest, RunningChildIsAliveAndNamesItsImageInBothFormsWithTheHostsCase) {
  Child child(ProgramHostPath(), 0);
  ProcessHandle process = Open(child);
  EXPECT_EQ(process.Pid(), child.Pid());

  EXPECT_EQ(WaitForProcess(process, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForProcess(process, 20), WAIT_TIMEOUT);
  std::uint32_t exitCode = 0;
  EXPECT_EQ(GetExitCodeProcess(process, &exitCode), ERROR_SUCCESS);
  EXPECT_EQ(exitCode, STILL_ACTIVE);

  std::u16string path;
  ASSERT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path), ERROR_SUCCESS);
  EXPECT_EQ(path, kProgram);
  ASSERT_EQ(ImagePath(process, PROCESS_NAME_NATIVE, &path), ERROR_SUCCESS);
  EXPECT_EQ(path, kNativeProgram);
}

// The host refusing to show one process: its opens and waits fail, each a
// counted call, and other processes stay visible.
TEST_F(ProcessTest, AnInjectedQueryFaultFailsTheOpenAndTheWaitOfThatProcessOnly) {
  Child child(ProgramHostPath(), 0);
  Child other(ProgramHostPath(), 0);
  const std::string pid = std::to_string(child.Pid());
  const std::u16string pidText(pid.begin(), pid.end());
  {
    ScopedFault refused(process_fault::kQuery, ERROR_ACCESS_DENIED, pidText, 1);
    ProcessHandle process;
    EXPECT_EQ(OpenProcess(kAdmissionRights, false, child.Pid(), &process), ERROR_ACCESS_DENIED);
    EXPECT_FALSE(process.IsOpen());
    process = Open(child);
    EXPECT_EQ(WaitForProcess(process, 0), WAIT_TIMEOUT);
    EXPECT_EQ(refused.MatchingCalls(), 3u);
    EXPECT_EQ(refused.Failures(), 1u);
  }
  {
    ScopedFault waitFails(process_fault::kQuery, ERROR_ACCESS_DENIED, pidText, 2);
    ProcessHandle process = Open(child);
    EXPECT_EQ(WaitForProcess(process, 0), WAIT_FAILED);
    EXPECT_EQ(WaitForProcess(process, 0), WAIT_TIMEOUT);
    ProcessHandle unaffected = Open(other);
    EXPECT_EQ(WaitForProcess(unaffected, 0), WAIT_TIMEOUT);
    EXPECT_EQ(waitFails.Failures(), 1u);
  }
}

TEST_F(ProcessTest, ImagePathNeedsRoomForItsTerminator) {
  Child child(ProgramHostPath(), 0);
  ProcessHandle process = Open(child);
  const auto length = static_cast<std::uint32_t>(kProgram.size());

  std::u16string path = u"untouched";
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path, length), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(path, u"untouched");
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path, 0), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_NATIVE, &path, length + 1), ERROR_INSUFFICIENT_BUFFER);

  ASSERT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path, length + 1), ERROR_SUCCESS);
  EXPECT_EQ(path, kProgram);
}

TEST_F(ProcessTest, UnknownImageNameFlagsAreRefused) {
  Child child(ProgramHostPath(), 0);
  ProcessHandle process = Open(child);
  std::u16string path;
  EXPECT_EQ(ImagePath(process, 2, &path), ERROR_INVALID_PARAMETER);
}

class ExitCodeTest : public ProcessTest, public ::testing::WithParamInterface<int> {};

TEST_P(ExitCodeTest, EndedChildSignalsItsHandleAndGivesItsExitCodeButNoImage) {
  Child child(ProgramHostPath(), GetParam());
  ProcessHandle process = Open(child);
  child.Finish();

  EXPECT_EQ(WaitForProcess(process, kLongWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForProcess(process, 0), WAIT_OBJECT_0);
  std::uint32_t exitCode = STILL_ACTIVE;
  ASSERT_EQ(GetExitCodeProcess(process, &exitCode), ERROR_SUCCESS);
  EXPECT_EQ(exitCode, static_cast<std::uint32_t>(GetParam()));
  // Asking leaves the child for its parent to reap.
  EXPECT_EQ(GetExitCodeProcess(process, &exitCode), ERROR_SUCCESS);
  EXPECT_EQ(exitCode, static_cast<std::uint32_t>(GetParam()));

  std::u16string path;
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_NATIVE, &path), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(path.empty());
}

INSTANTIATE_TEST_SUITE_P(Codes, ExitCodeTest, ::testing::Values(0, 7, 255));

TEST_F(ProcessTest, ChildEndedByASignalGivesTheShellsCode) {
  Child child(ProgramHostPath(), 0);
  ProcessHandle process = Open(child);
  child.Kill();

  EXPECT_EQ(WaitForProcess(process, INFINITE), WAIT_OBJECT_0);
  std::uint32_t exitCode = 0;
  ASSERT_EQ(GetExitCodeProcess(process, &exitCode), ERROR_SUCCESS);
  EXPECT_EQ(exitCode, 128u + SIGKILL);
}

TEST_F(ProcessTest, ReapedChildHasNoExitCodeTheHostCanTell) {
  Child child(ProgramHostPath(), 3);
  ProcessHandle process = Open(child);
  child.Finish();
  child.Reap();

  EXPECT_EQ(WaitForProcess(process, 0), WAIT_OBJECT_0);
  std::uint32_t exitCode = 0;
  EXPECT_EQ(GetExitCodeProcess(process, &exitCode), ERROR_NOT_SUPPORTED);
  std::u16string path;
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path), ERROR_ACCESS_DENIED);
}

TEST_F(ProcessTest, ImageOutsideEveryDriveHasNoWindowsPath) {
  Child child("/bin/sh", 0);
  ProcessHandle process = Open(child);
  std::u16string path;
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_NATIVE, &path), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(path.empty());
}

TEST_F(ProcessTest, ClosedHandleFailsEveryQuery) {
  Child child(ProgramHostPath(), 0);
  ProcessHandle process = Open(child);
  process.Close();

  EXPECT_FALSE(process.IsOpen());
  EXPECT_EQ(process.Pid(), 0u);
  EXPECT_EQ(WaitForProcess(process, 0), WAIT_FAILED);
  std::u16string path;
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path), ERROR_INVALID_HANDLE);
  std::uint32_t exitCode = 0;
  EXPECT_EQ(GetExitCodeProcess(process, &exitCode), ERROR_INVALID_HANDLE);
}

TEST_F(ProcessTest, EachCallNeedsItsRight) {
  Child child(ProgramHostPath(), 0);
  ProcessHandle queryOnly = Open(child, PROCESS_QUERY_LIMITED_INFORMATION);
  EXPECT_EQ(WaitForProcess(queryOnly, 0), WAIT_FAILED);

  ProcessHandle waitOnly = Open(child, SYNCHRONIZE);
  EXPECT_EQ(WaitForProcess(waitOnly, 0), WAIT_TIMEOUT);
  std::u16string path;
  EXPECT_EQ(ImagePath(waitOnly, PROCESS_NAME_WIN32, &path), ERROR_ACCESS_DENIED);
  std::uint32_t exitCode = 0;
  EXPECT_EQ(GetExitCodeProcess(waitOnly, &exitCode), ERROR_ACCESS_DENIED);

  ProcessHandle fullQuery = Open(child, PROCESS_QUERY_INFORMATION);
  EXPECT_EQ(ImagePath(fullQuery, PROCESS_NAME_WIN32, &path), ERROR_SUCCESS);
}

TEST_F(ProcessTest, InheritableHandleStaysOpenAcrossExec) {
  Child child(ProgramHostPath(), 0);
  for (const bool inherit : {false, true}) {
    ProcessHandle process;
    ASSERT_EQ(OpenProcess(kAdmissionRights, inherit, child.Pid(), &process), ERROR_SUCCESS);
    const int flags = ::fcntl(process.Descriptor(), F_GETFD);
    EXPECT_EQ((flags & FD_CLOEXEC) == 0, inherit);
  }
}

// A registration stands for a pipe peer that connected and has since ended;
// its pid is free and may go to another program.
TEST_F(ProcessTest, PeerThatEndedIsSeenEndedAndNeverNamesAnotherProgram) {
  Child child(ProgramHostPath(), 0);
  UniqueFd peer = HostProcessDescriptor(child.Pid());
  ASSERT_TRUE(peer.IsValid());
  PeerProcessRegistration registration(child.Pid(), peer.Get());
  child.Finish();
  child.Reap();

  ProcessHandle process;
  ASSERT_EQ(OpenProcess(kAdmissionRights, false, child.Pid(), &process), ERROR_SUCCESS);
  EXPECT_EQ(WaitForProcess(process, 0), WAIT_OBJECT_0);
  std::u16string path;
  EXPECT_EQ(ImagePath(process, PROCESS_NAME_WIN32, &path), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(path.empty());
}

TEST_F(ProcessTest, PeerRegistrationNamesTheConnectedProcess) {
  Child child(ProgramHostPath(), 0);
  UniqueFd peer = HostProcessDescriptor(child.Pid());
  ASSERT_TRUE(peer.IsValid());
  PeerProcessRegistration registration(child.Pid(), peer.Get());

  ProcessHandle process = Open(child);
  EXPECT_EQ(WaitForProcess(process, 0), WAIT_TIMEOUT);
  child.Finish();
  EXPECT_EQ(WaitForProcess(process, kLongWaitMs), WAIT_OBJECT_0);
}

std::uint32_t HostPidMax() {
  std::ifstream file("/proc/sys/kernel/pid_max");
  std::uint32_t pidMax = 0;
  file >> pidMax;
  return pidMax;
}

TEST(OpenProcess, PidsWithoutAProcessAreInvalidParameters) {
  // pid_max itself is never handed out.
  for (const std::uint32_t pid : {0u, HostPidMax(), 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(pid);
    ProcessHandle process;
    EXPECT_EQ(OpenProcess(kAdmissionRights, false, pid, &process), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE(process.IsOpen());
  }
}

TEST(OpenProcess, ThreadIdIsNoProcessId) {
  std::promise<pid_t> threadId;
  std::promise<void> release;
  std::thread thread([&] {
    threadId.set_value(::gettid());
    release.get_future().wait();
  });
  ProcessHandle process;
  EXPECT_EQ(OpenProcess(kAdmissionRights, false, static_cast<std::uint32_t>(threadId.get_future().get()), &process),
            ERROR_INVALID_PARAMETER);
  release.set_value();
  thread.join();
}

TEST(ProcessHandle, MovedFromHandleIsClosed) {
  ProcessHandle own;
  ASSERT_EQ(OpenProcess(kAdmissionRights, false, static_cast<std::uint32_t>(::getpid()), &own), ERROR_SUCCESS);
  ProcessHandle taken = std::move(own);
  EXPECT_TRUE(taken.IsOpen());
  EXPECT_EQ(taken.Pid(), static_cast<std::uint32_t>(::getpid()));
  EXPECT_FALSE(own.IsOpen());  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(own.Pid(), 0u);
  EXPECT_EQ(WaitForProcess(own, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForProcess(taken, 0), WAIT_TIMEOUT);
}

// A drive D: whose root is the folder of this test program.
class OwnModuleTest : public ::testing::Test {
 protected:
  OwnModuleTest()
      : folder_(fs::read_symlink("/proc/self/exe").parent_path().string()),
        expected_(u"D:\\" + Utf8ToUtf16(fs::read_symlink("/proc/self/exe").filename().string())),
        table_({Volume{u'D', VolumeTable::DeviceNameForLetter(u'D'), folder_}}),
        override_(table_) {}

  std::string folder_;
  std::u16string expected_;
  VolumeTable table_;
  ScopedVolumeTableOverride override_;
};

TEST_F(OwnModuleTest, GivesTheProgramsDriveLetterPath) {
  const auto length = static_cast<std::uint32_t>(expected_.size());
  for (const std::uint32_t capacity : {32768u, length + 1}) {
    std::u16string path;
    Win32Error error = ERROR_GEN_FAILURE;
    EXPECT_EQ(GetModuleFileName(capacity, &path, &error), length);
    EXPECT_EQ(error, ERROR_SUCCESS);
    EXPECT_EQ(path, expected_);
  }
}

TEST_F(OwnModuleTest, TruncatesToTheBufferWithTheTerminatorInItsLastUnit) {
  const auto length = static_cast<std::uint32_t>(expected_.size());
  for (const std::uint32_t capacity : {length, 4u, 1u}) {
    SCOPED_TRACE(capacity);
    std::u16string path;
    Win32Error error = ERROR_SUCCESS;
    EXPECT_EQ(GetModuleFileName(capacity, &path, &error), capacity);
    EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(path, expected_.substr(0, capacity - 1));
  }
  std::u16string path;
  Win32Error error = ERROR_SUCCESS;
  EXPECT_EQ(GetModuleFileName(0, &path, &error), 0u);
  EXPECT_EQ(error, ERROR_INSUFFICIENT_BUFFER);
}

TEST(OwnModule, ProgramOutsideEveryDriveHasNoPath) {
  TestMachine machine;
  std::u16string path;
  Win32Error error = ERROR_SUCCESS;
  EXPECT_EQ(GetModuleFileName(32768, &path, &error), 0u);
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace quill::platform
