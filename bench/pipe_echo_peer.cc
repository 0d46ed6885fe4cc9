// The other process of the pipe round-trip benchmark: creates one instance
// of the pipe named by its argument, says "ready", and echoes what its
// client writes until the client goes.
#include <cstdint>
#include <iostream>
#include <vector>

#include "pipe_message_round_trip.h"
#include "platform/named_pipe.h"
#include "platform/overlapped.h"
#include "platform/sync.h"
#include "platform/text.h"

namespace platform = quill::platform;
using quill::bench::FinishOverlapped;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  platform::PipeHandle pipe;
  if (platform::CreateNamedPipe(platform::Utf8ToUtf16(argv[1]), platform::PIPE_ACCESS_DUPLEX | platform::FILE_FLAG_OVERLAPPED,
                                0, 1, 65536, 65536, 0, u"", &pipe) != platform::ERROR_SUCCESS) {
    return 1;
  }
  std::cout << "ready" << std::endl;
  const platform::Win32Error connected = pipe.Connect(nullptr);
  if (connected != platform::ERROR_SUCCESS && connected != platform::ERROR_PIPE_CONNECTED) return 1;
  std::vector<std::uint8_t> buffer(65536);
  platform::Event event(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &event;
  for (;;) {
    std::uint32_t got = 0;
    if (FinishOverlapped(pipe.Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got, &overlapped), overlapped,
               &got) != platform::ERROR_SUCCESS) {
      return 0;
    }
    std::uint32_t put = 0;
    if (FinishOverlapped(pipe.Write(buffer.data(), got, &put, &overlapped), overlapped, &put) != platform::ERROR_SUCCESS) {
      return 0;
    }
  }
}
