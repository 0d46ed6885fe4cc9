// Joins a named pipe to this program's standard streams, so that a client
// written in any language can speak through it as a real pipe client:
//
//   ui_pipe_relay <name>   opens \\.\pipe\<name>, copies standard input to the
//                          pipe and the pipe to standard output until either
//                          ends; exit code 0 then, 1 when the open fails
//                          ("open failed <win32 error>" on standard error)
//
// It knows nothing of what the bytes mean.
#include <cstdint>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/device_io_codes.h"
#include "platform/named_pipe.h"
#include "platform/process_exit.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace {

namespace platform = quill::platform;

constexpr std::uint32_t kChunkBytes = 64 * 1024;

// One overlapped read or write, waited for; the bytes moved, 0 when the
// pipe has failed or ended.
std::uint32_t Transfer(platform::PipeHandle& pipe, bool write, char* buffer, std::uint32_t length) {
  platform::Event done(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &done;
  std::uint32_t bytes = 0;
  platform::Win32Error error = write ? pipe.Write(buffer, length, &bytes, &overlapped)
                                     : pipe.Read(buffer, length, &bytes, &overlapped);
  if (error == platform::ERROR_IO_PENDING) error = platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
  return error == platform::ERROR_SUCCESS ? bytes : 0;
}

// Standard input to the pipe. peek waits for at least one byte; readsome
// then takes what that read brought without waiting for more, so bytes go
// on as soon as they arrive.
void CopyInputToPipe(platform::PipeHandle& pipe) {
  std::vector<char> buffer(kChunkBytes);
  while (std::cin.peek() != std::char_traits<char>::eof()) {
    const std::streamsize count = std::cin.readsome(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto length = static_cast<std::uint32_t>(count);
    if (length > 0 && Transfer(pipe, true, buffer.data(), length) != length) return;
  }
}

void CopyPipeToOutput(platform::PipeHandle& pipe) {
  std::vector<char> buffer(kChunkBytes);
  for (;;) {
    const std::uint32_t count = Transfer(pipe, false, buffer.data(), kChunkBytes);
    if (count == 0) return;
    std::cout.write(buffer.data(), count);
    std::cout.flush();
    if (!std::cout) return;
  }
}

constexpr std::uint32_t kBusyWaitMs = 5000;

platform::Win32Error Open(const std::u16string& name, platform::PipeHandle& pipe) {
  return platform::OpenPipe(name, platform::GENERIC_READ | platform::GENERIC_WRITE,
                            platform::FILE_FLAG_OVERLAPPED | platform::SECURITY_SQOS_PRESENT |
                                platform::SECURITY_IDENTIFICATION,
                            &pipe);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: ui_pipe_relay <pipe name>\n";
    return 2;
  }
  // Unsynchronised streams buffer for themselves, which is what lets
  // readsome see the bytes a read brought. Untied, a read of the input
  // thread does not flush the output that the other thread writes.
  std::ios::sync_with_stdio(false);
  std::cin.tie(nullptr);
  platform::PipeHandle pipe;
  const std::u16string name = u"\\\\.\\pipe\\" + platform::Utf8ToUtf16(argv[1]);
  platform::Win32Error error = Open(name, pipe);
  // As the desktop program does: a busy pipe gets one wait and one more open.
  if (error == platform::ERROR_PIPE_BUSY && platform::WaitNamedPipe(name, kBusyWaitMs) == platform::ERROR_SUCCESS) {
    error = Open(name, pipe);
  }
  if (error != platform::ERROR_SUCCESS) {
    std::cerr << "open failed " << error << std::endl;
    return 1;
  }
  platform::Event ended(platform::EventReset::Manual);
  std::thread(
      [&] {
        CopyInputToPipe(pipe);
        ended.Set();
      })
      .detach();
  std::thread(
      [&] {
        CopyPipeToOutput(pipe);
        ended.Set();
      })
      .detach();
  platform::WaitForEvent(ended, platform::INFINITE);
  // The other direction may still wait inside a read; ending the process
  // ends it, and closes the pipe for the server.
  platform::EndProcess(0);
}
