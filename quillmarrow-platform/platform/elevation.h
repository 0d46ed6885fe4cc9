// The process's elevation: IsUserAnAdmin, and ShellExecuteW with the verb
// "runas", which starts a program with administrator rights after the
// user's consent.
//
// Simulated: the machine (quillhost, op "runAs", host_protocol.md
// "Elevation") asks its scenario for the consent prompt's answer and starts
// the program as root, its parameter text split by the CommandLineToArgvW
// rules (command_line.h) and handed over through an inherited pipe
// (argument_pipe.h), in an environment the machine builds. It tells the new
// process which host account asked for it, from the asking socket's peer
// credentials, in QUILL_ELEVATION_REQUESTER.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quill::platform {

inline constexpr std::intptr_t SE_ERR_FNF = 2;
inline constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
inline constexpr std::string_view kElevationRequesterVariable = "QUILL_ELEVATION_REQUESTER";

// True only when the process runs with an elevated administrator token:
// here, as root (effective uid 0).
bool IsUserAnAdmin();

// ShellExecuteW(nullptr, L"runas", file, parameters, nullptr, SW_SHOWNORMAL);
// above 32 is success, 32 or less a failure: SE_ERR_ACCESSDENIED for a
// refused prompt or a machine out of reach, SE_ERR_FNF for a missing file.
// Returns once the program was started, never waiting for it.
std::intptr_t ShellExecuteRunAs(std::u16string_view file, std::u16string_view parameters);

// The host account that asked for this elevated process, as the machine
// handed it over; nothing for a process without administrator rights or
// one that no runas started.
std::optional<std::uint32_t> ElevationRequester();

}  // namespace quill::platform
