// The reply-evidence parser over arbitrary bytes: it fails with one of its
// texts or returns every record of a snapshot with a driver session.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "traffic/reply_evidence_reply.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  try {
    const quill::ReplyEvidenceSnapshot snapshot = quill::ParseReplyEvidenceSnapshot({data, size});
    Check(snapshot.driverSession != 0);
    Check(size == 32 + 72 * snapshot.records.size());
  } catch (const std::runtime_error& error) {
    const std::string_view text = error.what();
    Check(text == "Oversized reply evidence snapshot" || text == "Truncated reply evidence header" ||
          text == "Invalid reply evidence snapshot");
  }
  return 0;
}
