// quillsvc: the Quillmarrow service.

#include <string>
#include <vector>

#include "platform/text.h"
#include "service_entry.h"

int main(int argc, char** argv) {
  std::vector<std::u16string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(quill::platform::Utf8ToUtf16(argv[i]));
  return quill::ServiceProcessMain(arguments);
}
