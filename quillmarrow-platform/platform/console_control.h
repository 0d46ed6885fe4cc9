// Console control events (SetConsoleCtrlHandler). The stand-in turns the
// host's signals into the platform's events:
//   SIGINT  -> CTRL_C_EVENT (0)      SIGQUIT -> CTRL_BREAK_EVENT (1)
//   SIGHUP  -> CTRL_CLOSE_EVENT (2)  SIGTERM -> CTRL_CLOSE_EVENT (2)
// (the host has no SIGBREAK; SIGTERM is the host's way to ask a program in
// a terminal to end, which is what closing its console does on the
// platform). Each event runs the handlers on a new thread, never in signal
// context: the last added first, until one returns true. When none does,
// the default action ends the process (the signal's own default action).
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t CTRL_C_EVENT = 0;
inline constexpr std::uint32_t CTRL_BREAK_EVENT = 1;
inline constexpr std::uint32_t CTRL_CLOSE_EVENT = 2;
inline constexpr std::uint32_t CTRL_LOGOFF_EVENT = 5;
inline constexpr std::uint32_t CTRL_SHUTDOWN_EVENT = 6;

// PHANDLER_ROUTINE: true when the handler dealt with the event.
using ConsoleControlHandler = bool (*)(std::uint32_t controlType);

// Adds a handler (the first call installs the signal handling for the
// process). Adding the same handler twice makes it run twice.
// ERROR_INVALID_PARAMETER for null. Any thread.
Win32Error AddConsoleControlHandler(ConsoleControlHandler handler);

// Removes the last added instance; ERROR_INVALID_PARAMETER when absent.
Win32Error RemoveConsoleControlHandler(ConsoleControlHandler handler);

}  // namespace quill::platform
