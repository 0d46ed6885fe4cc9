// The desktop shell's "open" and "show in folder" operations:
// ShellExecuteW(nullptr, L"open", target, nullptr, nullptr, SW_SHOWNORMAL)
// of a folder or a URL, ShellExecuteExW with the verb "open" and
// SW_SHOWNORMAL of an address (no process handle asked for), and
// SHOpenFolderAndSelectItems of an item (the
// folder opened with the item selected; the item is passed as a parsed path,
// never as a command line).
//
// ShellExecuteExW with the verb "open" of a program (SEE_MASK_NOCLOSEPROCESS,
// a show command) starts it.
//
// Simulated: the machine has no desktop, and a Windows program cannot run
// here. Each call is appended, under a lock shared by the machine's
// processes, as one JSON line
// {"operation":"open"|"select","target":"<Windows path or URL>"} to
// shell.jsonl in the machine folder named by QUILL_ROOT, and succeeds; a
// program's start adds "show" (the show command) and "sha256" (lower-case
// hex of the program file's bytes at the call), so a test sees which bytes
// would have run.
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

inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// ShellExecuteExW(SEE_MASK_NOCLOSEPROCESS, "open", program, show): the
// program is started and its process handle closed at once, unwaited.
// ERROR_SUCCESS, or the last error: the program file's read error
// (ERROR_FILE_NOT_FOUND, ...), ERROR_NOT_SUPPORTED without a desktop.
Win32Error ShellExecuteProgram(std::u16string_view program, int show);

struct ShellRecord {
  std::string operation;  // "open" or "select"
  std::string target;     // UTF-8
  int show = 0;           // a program's start only
  std::string sha256;     // a program's start only
};

// The machine's recorded shell calls, oldest first (tests).
std::vector<ShellRecord> ReadShellRecords();

}  // namespace quill::platform
