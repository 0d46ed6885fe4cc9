// A client of a service pipe for the admission tests, run as a real child
// process from an installed image path:
//   pipe_test_client <pipe name> stay   connects, prints "connected", waits for
//                                       a line (or the end) on its input
//   pipe_test_client <pipe name> leave  connects, prints "connected", ends
#include <iostream>
#include <string>

#include "common/text_conversion.h"
#include "platform/device_io_codes.h"
#include "platform/named_pipe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: pipe_test_client <pipe name> stay|leave\n";
    return 2;
  }
  using namespace quill::platform;
  PipeHandle pipe;
  const Win32Error error = OpenPipe(quill::Utf8ToWide(argv[1]), GENERIC_READ | GENERIC_WRITE,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, &pipe);
  if (error != ERROR_SUCCESS) {
    std::cout << "open failed " << error << std::endl;
    return 1;
  }
  std::cout << "connected" << std::endl;
  if (std::string(argv[2]) == "stay") {
    std::string line;
    std::getline(std::cin, line);
  }
  return 0;
}
