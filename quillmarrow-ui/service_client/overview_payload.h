// The check of an overview traffic frame (magic "QMOV"), the binary reply of
// "overview.get_traffic_snapshot" and "realtime.chart", before its bytes go
// to the frontend unchanged.
//
// Layout, little-endian: 0 "QMOV", 4 u32 version 1, 8 u16 header size 80,
// 10 u16 series count 4, 12 u32 total size, 16 u32 flags (bit 0 chart data,
// bit 1 full window), 20 u32 sample count (at most 300), 24 u32 seconds per
// sample 1, 28 u32 reserved 0, 32 u64 server time (ms), 40 u64 Unix second of
// the first sample, 48 4 x u64 current rates; then 4 series of sample-count
// u64 samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "pipe_io/io_error.h"

namespace quill::ui_lib::service_client {

// Nothing when the frame is well formed; else the invalid-data error
// "invalid Overview traffic payload size" (below 80 or above 1 MiB) or
// "invalid Overview traffic payload". Reads in place.
std::optional<IoError> validate_overview_payload(std::span<const std::uint8_t> payload);

}  // namespace quill::ui_lib::service_client
