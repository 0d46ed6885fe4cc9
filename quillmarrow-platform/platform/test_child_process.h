// For tests only (library quill_platform_testing): a real child process of
// the test, started from a host program with arguments and extra
// environment variables, and ended by its process id when dropped.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quill::platform {

class TestChildProcess {
 public:
  // Starts `program` (argv[0] is `program` too). Throws std::runtime_error
  // when it cannot be started.
  TestChildProcess(const std::string& program, const std::vector<std::string>& arguments,
                   const std::map<std::string, std::string>& environment = {});
  ~TestChildProcess();  // SIGKILL when still running, then reaps it
  TestChildProcess(const TestChildProcess&) = delete;
  TestChildProcess& operator=(const TestChildProcess&) = delete;

  std::uint32_t Pid() const { return static_cast<std::uint32_t>(pid_); }
  // Waits until the child has ended but leaves it unreaped (its pid stays
  // taken); its exit status, or nothing after `timeoutMs`.
  std::optional<int> WaitForExitUnreaped(std::uint32_t timeoutMs);
  // Reads one line the child wrote to its standard output (without the line
  // end); nothing when it ends its output first or after `timeoutMs`.
  std::optional<std::string> ReadLine(std::uint32_t timeoutMs);
  // Writes one line to the child's standard input.
  void WriteLine(const std::string& line);

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  int stdoutFd_ = -1;
  std::string pending_;
  bool reaped_ = false;
};

// Runs `body` in a forked copy of this process and returns its result as the
// copy's exit status (0 to 255), or -1 when the copy did not end normally.
int RunInForkedProcess(const std::function<int()>& body);

}  // namespace quill::platform
