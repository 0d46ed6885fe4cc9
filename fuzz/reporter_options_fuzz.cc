// The reporter's command line from arbitrary argument vectors (what a caller
// of the unelevated copy controls): the parse never crashes, the argument
// pipe's form gives the vector back, and the
// elevated relaunch's quoting splits back into exactly the arguments it
// quoted, which parse again to the same options.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "platform/argument_pipe.h"
#include "platform/command_line.h"
#include "platform/environment.h"
#include "reporter/argument_quoting.h"
#include "reporter/options.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Arguments are separated by NUL bytes, as in /proc/<pid>/cmdline; the
  // first byte says whether the process is an administrator.
  // The current user's known folders, so that a start without
  // "--elevated-relaunch" gets past them.
  static const bool folders = [] {
    quill::platform::SetEnvironmentVariable(u"LOCALAPPDATA", u"C:\\Users\\f\\AppData\\Local");
    quill::platform::SetEnvironmentVariable(u"APPDATA", u"C:\\Users\\f\\AppData\\Roaming");
    return true;
  }();
  (void)folders;
  if (size == 0) return 0;
  const bool administrator = (data[0] & 1) != 0;
  std::vector<std::string> arguments(1);
  for (std::size_t i = 1; i < size; ++i) {
    if (data[i] == 0) {
      arguments.emplace_back();
    } else {
      arguments.back().push_back(static_cast<char>(data[i]));
    }
  }
  if (arguments.size() == 1 && arguments[0].empty()) arguments.clear();

  using namespace quill::report;
  quill::fuzz::Check(quill::platform::SplitCommandLineArguments(join_quoted_arguments(arguments)) == arguments);
  // The same vector through the pipe a started program reads its arguments
  // from; the raw bytes as that pipe's form decode or are refused.
  quill::fuzz::Check(quill::platform::DecodeArguments(quill::platform::EncodeArguments(arguments)) == arguments);
  (void)quill::platform::DecodeArguments(
      std::string_view(reinterpret_cast<const char*>(data), size));
  const OptionsOrError parsed = parse_options(arguments, administrator);
  const auto* options = std::get_if<ReporterOptions>(&parsed);
  if (options == nullptr) return 0;
  const std::vector<std::string> relaunch = elevated_relaunch_arguments(*options);
  const std::vector<std::string> split = quill::platform::SplitCommandLineArguments(join_quoted_arguments(relaunch));
  quill::fuzz::Check(split == relaunch);
  const OptionsOrError again = parse_options(split, true);
  const auto* elevated = std::get_if<ReporterOptions>(&again);
  quill::fuzz::Check(elevated != nullptr);
  quill::fuzz::Check(elevated->preconfigured == options->preconfigured);
  return 0;
}
