// Joining the pages of a realtime snapshot (format: snapshot_format.md) and
// finishing it for the frontend: rows with recent traffic marked, stale
// rates cleared and, in the apps view, rows merged per application.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pipe_io/result.h"

namespace quill::ui_lib::realtime {

inline constexpr std::size_t kSnapshotHeaderSize = 80;
inline constexpr std::size_t kSnapshotRowSize = 168;
inline constexpr std::uint32_t kMaxSnapshotRows = 99864;

// Checks `chunk` and appends it to `download` (the first chunk whole, later
// ones without their header). Nothing on success; else "Truncated Realtime
// header", "Invalid Realtime frame", "Invalid Realtime row", "Realtime
// snapshot changed during download" or "Invalid initial Realtime offset",
// with `download` unchanged.
std::optional<std::string> append_snapshot_chunk(std::vector<std::uint8_t>& download,
                                                 std::span<const std::uint8_t> chunk);

// The finished snapshot of a complete download, or "Incomplete Realtime
// snapshot", "Duplicate connection identity", "Invalid computer traffic
// zone", "Realtime counter overflow", "Realtime count overflow" or "Realtime
// snapshot exceeds its memory limit".
Result<std::vector<std::uint8_t>, std::string> decode_realtime_snapshot(std::vector<std::uint8_t> download);

}  // namespace quill::ui_lib::realtime
