// How a started program receives its command line. On Windows the arguments
// live in the new process's own memory, readable by its owner and the
// administrators only; a host argument vector is readable by every local
// account (/proc/<pid>/cmdline). So a program started through the platform
// (process_start.h, the runas of elevation.h) gets only its path as argv and
// its arguments through an inherited anonymous pipe (a Unix socket pair:
// a writer whose reader has gone gets an error, never a signal), named by
// QUILL_ARGUMENT_PIPE; GetProgramArguments reads it once, as
// GetCommandLineW and CommandLineToArgvW would give them.
//
// Wire form: u32 LE count, then per argument u32 LE length and its UTF-8
// bytes; at most kMaxArgumentBytes in all.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::string_view kArgumentPipeVariable = "QUILL_ARGUMENT_PIPE";
// Windows caps a command line at 32767 UTF-16 units; 4 bytes each is ample.
inline constexpr std::size_t kMaxArgumentBytes = 4 * 32768;
// The descriptor the child finds its end of the pipe at.
inline constexpr int kArgumentPipeDescriptor = 3;

std::string EncodeArguments(const std::vector<std::string>& arguments);
// Nothing for a form that is cut short, too long or has bytes left over.
std::optional<std::vector<std::string>> DecodeArguments(std::string_view bytes);

// Starts the host program with argv = {program} and `environment`
// ("NAME=value"; any QUILL_ARGUMENT_PIPE in it is replaced), the standard
// handles inherited, and hands it `arguments` through the pipe; a detached
// waiter writes them and reaps the child. ERROR_FILE_NOT_FOUND,
// ERROR_ACCESS_DENIED, ERROR_INVALID_PARAMETER for arguments above the cap.
Win32Error StartWithArgumentPipe(const std::string& hostProgram, const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& environment);

// The arguments after the program path: from the pipe when the process was
// started with one (read once, the descriptor closed and the variable
// removed, so a program it starts does not see it), else argv[1..].
// Nothing when the pipe's form is unreadable.
std::optional<std::vector<std::string>> GetProgramArguments(int argc, char** argv);

}  // namespace quill::platform
