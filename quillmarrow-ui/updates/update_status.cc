#include "updates/update_status.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "updates/document_writers.h"

namespace quill::ui_lib::updates {

namespace {

constexpr std::array<const char*, 8> kPhaseTexts = {"idle",        "checking",  "current",           "available",
                                                    "downloading", "verifying", "awaitingElevation", "failed"};

template <typename Value>
std::string or_null(const std::optional<Value>& value) {
  return value ? fmt::format("{}", *value) : "null";
}

std::string text_or_null(const std::optional<std::string>& value) { return value ? json_text(*value) : "null"; }

}  // namespace

const char* update_phase_text(UpdatePhase phase) { return kPhaseTexts[static_cast<std::size_t>(phase)]; }

bool is_install_phase(UpdatePhase phase) {
  return phase == UpdatePhase::Downloading || phase == UpdatePhase::Verifying ||
         phase == UpdatePhase::AwaitingElevation;
}

std::optional<double> download_percentage(std::uint64_t downloadedBytes, std::optional<std::uint64_t> totalBytes) {
  if (!totalBytes || *totalBytes == 0) return std::nullopt;
  const double ratio = static_cast<double>(std::min(downloadedBytes, *totalBytes)) / static_cast<double>(*totalBytes);
  return std::min(ratio * 100.0, 100.0);
}

std::string UpdateStatus::to_json() const {
  return fmt::format(
      "{{\"installedVersion\":{},\"installedChannel\":{},\"architecture\":{},\"automaticChecksEnabled\":{},"
      "\"includeBetaUpdates\":{},\"phase\":\"{}\",\"lastCheckedAt\":{},\"nextAutomaticCheckAt\":{},\"lastResult\":{},"
      "\"lastError\":{},\"availableUpdate\":{},\"error\":{},\"downloadedBytes\":{},\"totalBytes\":{},"
      "\"percentage\":{}}}",
      json_text(installedVersion), write_channel_compact(installedChannel), json_text(architecture),
      automaticChecksEnabled, includeBetaUpdates, update_phase_text(phase), or_null(lastCheckedAt),
      or_null(nextAutomaticCheckAt), write_last_result_compact(lastResult), text_or_null(lastError),
      availableUpdate ? write_release_compact(*availableUpdate) : "null", text_or_null(error), downloadedBytes,
      or_null(totalBytes), or_null(percentage));
}

std::string DownloadProgress::to_json() const {
  return fmt::format("{{\"downloadedBytes\":{},\"totalBytes\":{},\"percentage\":{}}}", downloadedBytes,
                     or_null(totalBytes), or_null(percentage));
}

std::string UpdateAvailablePayload::to_json() const {
  return "{\"release\":" + write_release_compact(release) + "}";
}

}  // namespace quill::ui_lib::updates
