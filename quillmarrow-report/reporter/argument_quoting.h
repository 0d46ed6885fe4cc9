// The command-line form of one argument, by the rules that CommandLineToArgvW
// undoes (platform/command_line.h), and the arguments of the elevated copy.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "reporter/options.h"

namespace quill::report {

// Always enclosed in double quotes; a run of n backslashes becomes 2n+1
// before a double quote (which follows escaped), 2n at the end, n elsewhere.
std::string quote_argument(std::string_view text);

// The argument list of the elevated relaunch: "--elevated-relaunch", the two
// invoking folders, then the preconfigured report when there is one.
std::vector<std::string> elevated_relaunch_arguments(const ReporterOptions& options);

// Every argument quoted, joined with one space.
std::string join_quoted_arguments(const std::vector<std::string>& arguments);

}  // namespace quill::report
