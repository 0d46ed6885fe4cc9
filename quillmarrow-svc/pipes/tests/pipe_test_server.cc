// The service's end of a pipe for the admission tests, run as a real child
// process from an installed image path:
//   pipe_test_server <pipe name> <expected client path> [unconnected]
// It prints "listening", waits for a client (prints "client connected"),
// then for a line on its input, checks the client and prints
// "admitted <pid>" or "refused <reason>". With "unconnected" it checks its
// instance before any client came.
#include <iostream>
#include <string>

#include "common/text_conversion.h"
#include "pipes/pipe_client_admission.h"
#include "platform/named_pipe.h"
#include "platform/overlapped.h"
#include "platform/sync.h"

namespace {

using namespace quill::platform;

constexpr char16_t kPipeSecurity[] = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100083;;;IU)";

bool WaitForClient(PipeHandle& pipe) {
  Event connected(EventReset::Manual);
  Overlapped overlapped;
  overlapped.event = &connected;
  const Win32Error error = pipe.Connect(&overlapped);
  if (error == ERROR_PIPE_CONNECTED) return true;
  if (error != ERROR_IO_PENDING) return false;
  std::uint32_t bytes = 0;
  return GetOverlappedResult(overlapped, &bytes, INFINITE) == ERROR_SUCCESS;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: pipe_test_server <pipe name> <expected client path> [unconnected]\n";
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
  const bool unconnected = argc > 3 && std::string(argv[3]) == "unconnected";
  if (!unconnected) {
    if (!WaitForClient(pipe)) {
      std::cout << "connect failed" << std::endl;
      return 1;
    }
    std::cout << "client connected" << std::endl;
    std::string go;
    std::getline(std::cin, go);
  }
  std::string reason;
  const quill::PipeClientAdmission admission = quill::VerifyPipeClient(pipe, quill::Utf8ToWide(argv[2]), reason);
  if (admission.admitted) {
    std::cout << "admitted " << admission.pid << std::endl;
  } else {
    std::cout << "refused " << reason << std::endl;
  }
  return 0;
}
