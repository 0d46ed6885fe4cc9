// The ids of the machine's processes: K32EnumProcesses.
//
// The machine's table (platform/process_table.h) first, in ascending order,
// then the host's live processes (/proc) whose ids the table does not hold,
// in ascending order. Each id once: a host process that has a table
// process's id is not listed, as OpenProcess does not see it either. In a
// process of the simulated machine every call asks quillhost for a fresh
// table (one request), which the opens that follow then see.
//
// Any thread.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace quill::platform {

// Fills `processIds`, a buffer of `byteSize` bytes, with as many whole ids
// as fit and sets *bytesReturned to the bytes written. When the list does
// not fit, the buffer is filled and *bytesReturned is `byteSize`, so a
// caller that gets its buffer size back enlarges the buffer and asks again.
// Errors (*bytesReturned untouched): ERROR_INVALID_PARAMETER for a null
// buffer of a non-zero size; those of RefreshProcessTable in a process of
// the machine; a failing /proc listing as its Win32 error.
Win32Error EnumProcesses(std::uint32_t* processIds, std::uint32_t byteSize, std::uint32_t* bytesReturned);

}  // namespace quill::platform
