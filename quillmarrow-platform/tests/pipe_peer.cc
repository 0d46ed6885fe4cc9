// The other process of the named pipe tests. Reports on its standard output,
// one line each; a line (or the end) on its standard input ends a wait.
//   pipe_peer serve <name> hold       creates the first instance, "created <error>", waits
//   pipe_peer serve <name> echo       creates it, "created <error>", connects, "connected <client pid>",
//                                     echoes until a transfer fails, "ended <error>"
//   pipe_peer open <name> <access hex> <then> [uid]
//                                     drops to `uid` (and its group) first if given, opens,
//                                     "open <error>", "server <pid>", then: keep (waits),
//                                     echo (as above), halfwrite (writes "abc" and ends), leave (ends)
//   pipe_peer raw <name> silent|garbage|short
//                                     connects to the socket itself, "connected", sends nothing / a wrong
//                                     magic / 3 bytes of a request (then ends), waits
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/named_pipe.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

namespace platform = quill::platform;

constexpr std::u16string_view kServiceSddl = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100083;;;IU)";

void WaitForInput() {
  std::string line;
  std::getline(std::cin, line);
}

// Echoes what arrives until a transfer fails; the failure's code.
platform::Win32Error Echo(platform::PipeHandle& pipe) {
  std::vector<std::uint8_t> buffer(65536);
  platform::Event event(platform::EventReset::Manual);
  for (;;) {
    platform::Overlapped overlapped;
    overlapped.event = &event;
    std::uint32_t got = 0;
    platform::Win32Error error = pipe.Read(buffer.data(), buffer.size(), &got, &overlapped);
    if (error == platform::ERROR_IO_PENDING) error = platform::GetOverlappedResult(overlapped, &got, platform::INFINITE);
    if (error != platform::ERROR_SUCCESS) return error;
    std::uint32_t put = 0;
    error = pipe.Write(buffer.data(), got, &put, &overlapped);
    if (error == platform::ERROR_IO_PENDING) error = platform::GetOverlappedResult(overlapped, &put, platform::INFINITE);
    if (error != platform::ERROR_SUCCESS) return error;
  }
}

int Serve(const std::u16string& name, const std::string& then) {
  platform::PipeHandle pipe;
  const platform::Win32Error created = platform::CreateNamedPipe(
      name, platform::PIPE_ACCESS_DUPLEX | platform::FILE_FLAG_OVERLAPPED | platform::FILE_FLAG_FIRST_PIPE_INSTANCE,
      platform::PIPE_REJECT_REMOTE_CLIENTS, platform::PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0, kServiceSddl, &pipe);
  std::cout << "created " << created << std::endl;
  if (created != platform::ERROR_SUCCESS) return 1;
  if (then == "hold") {
    WaitForInput();
    return 0;
  }
  const platform::Win32Error connected = pipe.Connect(nullptr);
  if (connected != platform::ERROR_SUCCESS && connected != platform::ERROR_PIPE_CONNECTED) {
    std::cout << "connect failed " << connected << std::endl;
    return 1;
  }
  std::uint32_t client = 0;
  pipe.ClientProcessId(&client);
  std::cout << "connected " << client << std::endl;
  std::cout << "ended " << Echo(pipe) << std::endl;
  return 0;
}

bool DropTo(const char* uidText) {
  const auto uid = static_cast<uid_t>(std::strtoul(uidText, nullptr, 10));
  return ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

int Open(const std::u16string& name, const std::string& accessHex, const std::string& then) {
  platform::PipeHandle pipe;
  const auto access = static_cast<std::uint32_t>(std::strtoul(accessHex.c_str(), nullptr, 16));
  const platform::Win32Error opened = platform::OpenPipe(
      name, access, platform::FILE_FLAG_OVERLAPPED | platform::SECURITY_SQOS_PRESENT | platform::SECURITY_IDENTIFICATION,
      &pipe);
  std::cout << "open " << opened << std::endl;
  if (opened != platform::ERROR_SUCCESS) return 1;
  std::uint32_t server = 0;
  pipe.ServerProcessId(&server);
  std::cout << "server " << server << std::endl;
  if (then == "keep") {
    WaitForInput();
  } else if (then == "echo") {
    std::cout << "ended " << Echo(pipe) << std::endl;
  } else if (then == "halfwrite") {
    std::uint32_t put = 0;
    pipe.Write("abc", 3, &put, nullptr);
  }
  return 0;
}

int Raw(const std::string& name, const std::string& behaviour) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = std::string(std::getenv("QUILL_ROOT")) + "/pipes/" + name;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    std::cout << "refused" << std::endl;
    return 1;
  }
  std::cout << "connected" << std::endl;
  if (behaviour == "garbage") {
    (void)!::write(fd, "GARBAGE!", 8);
  } else if (behaviour == "short") {
    (void)!::write(fd, "QPI", 3);
    return 0;
  }
  WaitForInput();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "serve") return Serve(u"\\\\.\\pipe\\" + platform::Utf8ToUtf16(args[1]), args[2]);
  if (args.size() >= 4 && args[0] == "open") {
    if (args.size() >= 5 && !DropTo(args[4].c_str())) return 3;
    return Open(u"\\\\.\\pipe\\" + platform::Utf8ToUtf16(args[1]), args[2], args[3]);
  }
  if (args.size() >= 3 && args[0] == "raw") return Raw(args[1], args[2]);
  std::cerr << "usage: pipe_peer serve|open|raw ...\n";
  return 2;
}
