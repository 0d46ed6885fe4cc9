#include "requests/apps_requests.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <stdexcept>

#include "common/json_text.h"
#include "common/request_json.h"
#include "database/app_db.h"
#include "host/service_runtime.h"

namespace quill {
namespace {

constexpr std::array<std::string_view, 6> kDefaultTokens = {"default:win32",   "default:store",   "default:service",
                                                            "default:system",  "default:deleted", "default:unknown"};

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool IsValidIconToken(std::string_view token) {
  if (token.empty() || token.find("..") != std::string_view::npos || token.find('\\') != std::string_view::npos ||
      token.find('/') != std::string_view::npos) {
    return false;
  }
  if (std::find(kDefaultTokens.begin(), kDefaultTokens.end(), token) != kDefaultTokens.end()) return true;
  if (!token.starts_with("app:")) return false;
  const std::string_view rest = token.substr(4);
  const std::size_t colon = rest.find(':');
  return colon != std::string_view::npos && AllDigits(rest.substr(0, colon)) && AllDigits(rest.substr(colon + 1));
}

std::string JoinInt64List(const std::vector<std::int64_t>& ids) { return fmt::format("{}", fmt::join(ids, ",")); }

std::string HandleAppsGetNew(ServiceRuntime& runtime) {
  return fmt::format(R"({{"appIds":[{}]}})", JoinInt64List(runtime.Database().GetNewAppIds()));
}

std::string HandleAppsAcknowledge(ServiceRuntime& runtime, std::string_view json) {
  runtime.Database().AcknowledgeApp(ReadJsonInt64Array(json, "appIds"));
  std::string reply = HandleAppsGetNew(runtime);
  runtime.PublishStateChanged("apps", {"new"});
  return reply;
}

std::string HandleAppsRefreshMetadata(ServiceRuntime& runtime) {
  const std::vector<std::int64_t> changed = runtime.RefreshAllAppMetadata();
  runtime.ReconcilePromotedApps(changed);
  return fmt::format(R"({{"changedAppIds":[{}]}})", JoinInt64List(changed));
}

std::string HandleAppsGetIcon(ServiceRuntime& runtime, std::string_view json) {
  const std::string token = ReadJsonString(json, "iconToken").value_or("");
  if (!IsValidIconToken(token)) throw std::invalid_argument("Invalid icon token.");
  const std::int64_t size = std::clamp<std::int64_t>(ReadJsonInt64(json, "size").value_or(32), 16, 256);
  return runtime.AppIconDataUrl(token, static_cast<std::int32_t>(size));
}

}  // namespace quill
