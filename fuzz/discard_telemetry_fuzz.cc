// The discard reply parser over arbitrary bytes (the first byte picks the
// header version): it fails with one of its texts or returns every record
// the header counts, and a version 2 loss interval is ordered.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "traffic/discard_telemetry.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const bool version2 = (data[0] & 1) != 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  try {
    const quill::DiscardTelemetryBatch batch = quill::ParseDiscardTelemetry(
        bytes, version2 ? quill::DiscardHeaderVersion::V2 : quill::DiscardHeaderVersion::V1);
    Check(bytes.size() == (version2 ? 72u : 56u) + 120 * batch.records.size());
    Check(batch.records.size() <= quill::kMaxDiscardRecords);
    if (version2 && batch.droppedEventCount != 0) Check(batch.firstDropTime != 0 && batch.lastDropTime >= batch.firstDropTime);
    if (!version2) Check(batch.firstDropTime == 0 && batch.lastDropTime == 0);
  } catch (const std::runtime_error& error) {
    const std::string_view text = error.what();
    Check(text == "Truncated discard telemetry header" || text == "Invalid discard telemetry batch length" ||
          text == "Invalid discard loss interval");
  }
  return 0;
}
