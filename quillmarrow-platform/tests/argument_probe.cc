// A program started through the platform: writes what it was started with
// to the host file named by its first argument, its own argv as the host's
// process list shows it on the first line, then each further argument it
// received, one per line.
#include <cstdio>
#include <fstream>

#include "platform/argument_pipe.h"

int main(int argc, char** argv) {
  const auto arguments = quill::platform::GetProgramArguments(argc, argv);
  if (!arguments || arguments->empty()) return 2;
  const std::string path = (*arguments)[0];
  {
    std::ofstream out(path + ".tmp", std::ios::binary);
    out << "argv:";
    for (int i = 0; i < argc; ++i) out << ' ' << argv[i];
    out << '\n';
    for (std::size_t i = 1; i < arguments->size(); ++i) out << (*arguments)[i] << '\n';
  }
  return std::rename((path + ".tmp").c_str(), path.c_str()) == 0 ? 0 : 1;
}
