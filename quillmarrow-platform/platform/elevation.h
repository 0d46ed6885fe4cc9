// The process's elevation: IsUserAnAdmin, and ShellExecuteW with the verb
// "runas", which starts a program with administrator rights after the
// user's consent.
#pragma once

#include <cstdint>
#include <string_view>

namespace quill::platform {

inline constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;

// True only when the process runs with an elevated administrator token:
// here, as root (effective uid 0).
bool IsUserAnAdmin();

// ShellExecuteW(nullptr, L"runas", file, parameters, nullptr, SW_SHOWNORMAL);
// above 32 is success, 32 or less a failure (a refused prompt included).
// FIXME: the machine has no consent prompt yet (quillhost is to ask the
// scenario and start the program as root, its arguments through an
// inherited pipe); until then every request is refused with
// SE_ERR_ACCESSDENIED and nothing is started.
std::intptr_t ShellExecuteRunAs(std::u16string_view file, std::u16string_view parameters);

}  // namespace quill::platform
