// CommandLineToArgvW's reading of the parameter text that follows the program
// name: how the Windows runtime splits the text that ShellExecuteW and
// CreateProcessW hand a program into its arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quill::platform {

// Arguments are separated by spaces and tabs outside double quotes. A double
// quote toggles quoting; inside quotes two double quotes give one. 2n
// backslashes before a double quote give n backslashes and the quote keeps
// its meaning; 2n+1 give n backslashes and a literal double quote;
// backslashes before anything else stay as they are. UTF-8 in, UTF-8 out.
std::vector<std::string> SplitCommandLineArguments(std::string_view parameters);

}  // namespace quill::platform
