// The upload of a prepared report: one HTTPS POST of the ZIP to /v1/reports,
// the server's status turned into an outcome or a message. It blocks on its
// own thread (run_upload_worker), bounded by the time-outs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "platform/http_client.h"

namespace quill::report::upload {

// The report endpoint, a build setting: https, no port, no query.
inline constexpr std::string_view REPORT_UPLOAD_ADDRESS = "https://reports.tallowmere.example/v1/reports";
inline constexpr std::string_view kUserAgent = "Quillmarrow Problem Reporter/1";
inline constexpr std::size_t kBodyChunkBytes = 65536;
inline constexpr platform::HttpTimeouts kUploadTimeouts{15000, 15000, 60000, 60000};

enum class UploadOutcome : std::uint8_t { created = 0, already_received = 1 };
using UploadResult = std::variant<UploadOutcome, std::string>;

// What the thread hands to the window: the identifier sent and the result.
struct UploadCompletion {
  std::string report_id;
  UploadResult result;
};

// Posts a completion to the report window (PostMessageW of
// WM_REPORT_UPLOAD_DONE); false when the window is gone, and the completion
// is then dropped.
using PostCompletion = std::function<bool(std::unique_ptr<UploadCompletion>)>;

struct UploadJob {
  std::u16string zip_path;
  std::string report_id;
  std::uint64_t package_size = 0;
  PostCompletion post;
};

// Uploads to REPORT_UPLOAD_ADDRESS with kUploadTimeouts.
UploadResult upload_report(std::u16string_view zip_path, std::string_view report_id, std::uint64_t package_size);
// The same to another address with other time-outs (tests).
UploadResult upload_report_to(std::string_view address, const platform::HttpTimeouts& timeouts,
                              std::u16string_view zip_path, std::string_view report_id, std::uint64_t package_size);

// The body of the upload thread: one upload, one post.
void run_upload_worker(UploadJob job);

}  // namespace quill::report::upload
