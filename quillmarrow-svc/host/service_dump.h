// Memory dumps of the service process, written when workers do not stop, to
// the folder Windows Error Reporting names for quillsvc.exe (LocalDumps
// DumpFolder) or else ProgramData\Tallowmere\Quillmarrow\dumps; only the
// newest DumpCount (default 2) service dumps are kept.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/files.h"
#include "platform/minidump.h"

namespace quill {

inline constexpr std::u16string_view kLocalDumpsKey =
    u"Software\\Microsoft\\Windows\\Windows Error Reporting\\LocalDumps\\quillsvc.exe";
inline constexpr std::uint32_t kServiceDumpType = platform::MiniDumpWithFullMemory |
                                                  platform::MiniDumpWithHandleData |
                                                  platform::MiniDumpWithThreadInfo;  // 0x1006

// The dump folder: DumpFolder (string or expandable string of at most 259
// characters, environment references expanded when the result fits), else
// the common application-data folder with Tallowmere\Quillmarrow\dumps.
// Empty when neither can be had.
std::u16string GetServiceDumpFolder();

// "quillsvc-<reason>-<UTC time>.dmp": every byte of the UTF-8 reason other
// than a-z, A-Z, 0-9, "-" and "_" becomes "-", an empty reason "service";
// the time is the clock source's system time as YYYYMMDDTHHMMSSZ.
std::u16string MakeServiceDumpFileName(std::string_view reason);

// How a dump is taken; the defaults are the service's. Tests replace them.
struct ServiceDumpWriter {
  // How long the caller waits for the dump thread.
  std::chrono::milliseconds timeout{20000};
  // Writes the dump into the open file on the dump thread; true on success.
  std::function<bool(platform::WritableFile&)> write = [](platform::WritableFile& file) {
    return platform::WriteCurrentProcessMiniDump(file, kServiceDumpType);
  };
};

// Writes a dump of this process on a helper thread and waits for it at most
// writer.timeout. Returns the dump's full path, or empty when no dump was
// written (no folder, the file cannot be created, the dump failed: its file
// is deleted; or the wait timed out: the helper thread goes on with the open
// file and closes it when done). On success prunes the folder to DumpCount
// service dumps. Never throws.
std::u16string WriteServiceDump(std::string_view reason, const ServiceDumpWriter& writer = {}) noexcept;

// Deletes all but the `keep` newest (by last write time) "quillsvc-*.dmp"
// files in the folder; other programs' dumps in a shared folder, folders and
// links are left alone. A listing error deletes nothing. Never throws.
void PruneServiceDumps(std::u16string_view folder, std::uint32_t keep) noexcept;

}  // namespace quill
