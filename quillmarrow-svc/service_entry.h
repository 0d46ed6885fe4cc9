// The quillsvc program's entry: the service host over the service runtime,
// which serves the UI's requests with the service's method table.
#pragma once

#include <span>
#include <string>

namespace quill {

// wmain: runs a maintenance command, the service under the service manager,
// or the service in the console; the process exit code. `arguments`
// excludes the program name. Once per process, on the main thread.
int ServiceProcessMain(std::span<const std::u16string> arguments);

}  // namespace quill
