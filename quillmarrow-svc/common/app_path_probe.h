// Whether the image file of an application still exists, decided before a
// rule filter is installed for it: a missing program gets no filter, one
// whose presence cannot be established still gets one.
#pragma once

#include <cstdint>
#include <string_view>

namespace quill {

enum class AppPathProbeResult : std::int32_t {
  Present = 0,    // a file, folder, link or any other object is there
  Missing = 1,    // nothing there, or no real path
  Unchecked = 2,  // the file system could not tell (access denied, ...)
};

// Probes a Windows image path. Empty and exactly "SYSTEM" (case-sensitive:
// the path recorded for the System process) are Missing without touching the
// file system. Otherwise the file status, following links, decides: a
// not-found status (file or path not found, bad network path, network name
// deleted, invalid name, not a folder; a dangling link too) is Missing, any
// other error Unchecked. Never throws; callable from any thread.
AppPathProbeResult ProbeAppPath(std::u16string_view imagePath);

}  // namespace quill
