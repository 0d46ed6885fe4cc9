// Memory dumps of the current process (MiniDumpWriteDump) into a file the
// caller opened for them.
//
// The stand-in writes no memory image. Its dump file, all fields
// little-endian:
//   offset  0  u32  signature 0x504D444D ("MDMP")
//   offset  4  u32  version 0x0000A793
//   offset  8  u32  the dump type flags asked for
//   offset 12  u32  process id
//   offset 16  i64  time written, FILETIME (from the clock source)
//   offset 24  u32  thread count N
//   offset 28  N x u32 thread ids of the process at that moment
#pragma once

#include <cstdint>

#include "platform/files.h"

namespace quill::platform {

inline constexpr std::uint32_t MiniDumpWithFullMemory = 0x00000002;
inline constexpr std::uint32_t MiniDumpWithHandleData = 0x00000004;
inline constexpr std::uint32_t MiniDumpWithThreadInfo = 0x00001000;

inline constexpr std::uint32_t kMiniDumpSignature = 0x504D444D;
inline constexpr std::uint32_t kMiniDumpVersion = 0x0000A793;

// MiniDumpWriteDump of the current process (no exception record, user stream
// or callback) into a file open for writing (platform/files.h). False, with
// the file's content undefined, when the dump could not be written.
bool WriteCurrentProcessMiniDump(WritableFile& file, std::uint32_t dumpType);

}  // namespace quill::platform
