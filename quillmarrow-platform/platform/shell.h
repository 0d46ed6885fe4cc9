// The desktop shell's "open" and "show in folder" operations:
// ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL)
// of a folder or a URL, ShellExecuteExW with the verb "open" and
// SW_SHOWNORMAL of an address (no process handle asked for), and
// SHOpenFolderAndSelectItems of an item (the
// folder opened with the item selected; the item is passed as a parsed path,
// never as a command line).
//
// Simulated: the machine has no desktop. Each call is appended, under a lock
// shared by the machine's processes, as one JSON line
// {"operation":"open"|"select","target":"<Windows path or URL>"} to
// shell.jsonl in the machine folder named by QUILL_ROOT, and succeeds.
// Without QUILL_ROOT there is no desktop to show anything: open answers
// SE_ERR_NOASSOC (31), the extended open fails with the thread's last
// error ERROR_NOT_SUPPORTED (50), and select E_FAIL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::intptr_t SE_ERR_NOASSOC = 31;

// ShellExecuteW's result: above 32 is success.
std::intptr_t ShellOpen(std::u16string_view target);
HRESULT ShellSelectItemInFolder(std::u16string_view path);
// ShellExecuteExW's outcome: ERROR_SUCCESS, or the last error when it failed.
Win32Error ShellExecuteOpen(std::u16string_view target);

struct ShellRecord {
  std::string operation;  // "open" or "select"
  std::string target;     // UTF-8
};

// The machine's recorded shell calls, oldest first (tests).
std::vector<ShellRecord> ReadShellRecords();

}  // namespace quill::platform
