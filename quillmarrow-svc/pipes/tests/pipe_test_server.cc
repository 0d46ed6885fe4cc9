// The service's end of a pipe for the admission tests, run as a real child
// process from an installed image path:
//   pipe_test_server <pipe name> <expected client path> [unconnected | series]
// It prints "listening", waits for a client (prints "client connected"),
// then for a line on its input, checks the client and prints
// "admitted <pid>" or "refused <reason>". With "unconnected" it checks its
// instance before any client came. With "series" it runs on a manual clock
// (2026-01-01 at the start) and checks one client after another, saying
// "listening" again before each next one; before a "check" the lines
// "year <YYYY>" (the wall clock to June 1st of that year) and
// "advance <seconds>" move the clock, each answered "ok". Before the check
// of a single client, "fail <operation> <path> <call>" makes the platform's
// Nth call of that operation on that path fail with ERROR_ACCESS_DENIED
// during the check (platform/fault_injection.h), answered "ok".
#include <ctime>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "pipes/pipe_client_admission.h"
#include "platform/clock.h"
#include "platform/fault_injection.h"
#include "platform/manual_clock.h"
#include "platform/named_pipe.h"
#include "platform/overlapped.h"
#include "platform/sync.h"

namespace {

using namespace quill::platform;

constexpr char16_t kPipeSecurity[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100083;;;IU)";

// `listening`: printed once the instance waits for the client.
bool WaitForClient(PipeHandle& pipe, const char* listening = nullptr) {
  Event connected(EventReset::Manual);
  Overlapped overlapped;
  overlapped.event = &connected;
  const Win32Error error = pipe.Connect(&overlapped);
  if (error == ERROR_PIPE_CONNECTED) return true;
  if (error != ERROR_IO_PENDING) return false;
  if (listening != nullptr) std::cout << listening << std::endl;
  std::uint32_t bytes = 0;
  return GetOverlappedResult(overlapped, &bytes, INFINITE) == ERROR_SUCCESS;
}

void Check(const PipeHandle& pipe, const char* expected) {
  std::string reason;
  const quill::PipeClientAdmission admission = quill::VerifyPipeClient(pipe, quill::Utf8ToWide(expected), reason);
  if (admission.admitted) {
    std::cout << "admitted " << admission.pid << std::endl;
  } else {
    std::cout << "refused " << reason << std::endl;
  }
}

std::int64_t FileTimeOfJuneFirst(int year) {
  std::tm date{};
  date.tm_year = year - 1900;
  date.tm_mon = 5;
  date.tm_mday = 1;
  return UnixSecondsToFileTime(timegm(&date));
}

// Clients one after another on a manual clock; ends with its input.
int ServeSeries(PipeHandle& pipe, const char* expected) {
  ManualClock clock;
  ScopedClockOverride clockOverride(clock);
  for (bool first = true;; first = false) {
    // The first wait began with the instance, which said so already.
    if (!WaitForClient(pipe, first ? nullptr : "listening")) {
      std::cout << "connect failed" << std::endl;
      return 1;
    }
    std::cout << "client connected" << std::endl;
    std::string line;
    while (std::getline(std::cin, line) && line != "check") {
      std::istringstream words(line);
      std::string command;
      std::int64_t value = 0;
      words >> command >> value;
      if (command == "year") clock.SetSystemTime(FileTimeOfJuneFirst(static_cast<int>(value)));
      if (command == "advance") clock.Advance(std::chrono::seconds(value));
      std::cout << "ok" << std::endl;
    }
    if (!std::cin) return 0;
    Check(pipe, expected);
    pipe.Disconnect();
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pipe_test_server <pipe name> <expected client path> [unconnected | series]\n";
    return 2;
  }
  PipeHandle pipe;
  const Win32Error created =
      CreateNamedPipe(quill::Utf8ToWide(argv[1]), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                      PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, kPipeSecurity, &pipe);
  if (created != ERROR_SUCCESS) {
    std::cout << "create failed " << created << std::endl;
    return 1;
  }
  std::cout << "listening" << std::endl;
  if (argc > 3 && std::string(argv[3]) == "series") return ServeSeries(pipe, argv[2]);
  const bool unconnected = argc > 3 && std::string(argv[3]) == "unconnected";
  if (!unconnected) {
    if (!WaitForClient(pipe)) {
      std::cout << "connect failed" << std::endl;
      return 1;
    }
    std::cout << "client connected" << std::endl;
  }
  std::vector<std::unique_ptr<ScopedFault>> faults;
  for (std::string line; !unconnected && std::getline(std::cin, line) && line != "check";) {
    std::istringstream words(line);
    std::string command, operation, path;
    std::uint32_t call = 0;
    words >> command >> operation >> path >> call;
    if (command == "fail") {
      faults.push_back(std::make_unique<ScopedFault>(operation, ERROR_ACCESS_DENIED, quill::Utf8ToWide(path), call));
    }
    std::cout << "ok" << std::endl;
  }
  Check(pipe, argv[2]);
  return 0;
}
