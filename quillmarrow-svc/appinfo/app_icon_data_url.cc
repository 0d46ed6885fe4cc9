// AppMetadataResolver::GetIconDataUrl: the icon request's answer. Runs on
// request threads without the resolve lock; on-demand rendering takes the
// icon cache's own lock.
#include <algorithm>

#include "appinfo/app_metadata_resolver.h"
#include "appinfo/com_apartment.h"
#include "appinfo/icon_cache.h"
#include "appinfo/icon_data_urls.h"
#include "appinfo/icon_tokens.h"
#include "database/app_db.h"

namespace quill {

std::optional<std::string> AppMetadataResolver::CachedPng(const AppMetadataRecord& record, std::string_view token,
                                                          std::int32_t size) {
  if (std::optional<std::string> png = ReadCachedIconPng(token, size, false)) return png;
  if (EnsureIconPng(record, token, size)) return ReadCachedIconPng(token, size, false);
  return std::nullopt;
}

std::string AppMetadataResolver::GetIconDataUrl(std::string_view token, std::int32_t size) {
  ScopedComApartment com;
  if (token.empty() || token.find("..") != std::string_view::npos || token.find('\\') != std::string_view::npos ||
      token.find('/') != std::string_view::npos) {
    return DefaultIconDataUrl("default:unknown");
  }
  if (token.starts_with("default:")) return DefaultIconDataUrl(token);
  std::optional<AppMetadataRecord> record = database_.GetAppMetadataByIconToken(token);
  if (!record) {
    if (const std::optional<std::int64_t> id = ParseAppIconToken(token)) {
      std::vector<AppMetadataRecord> rows = database_.GetAppMetadataByIds({*id});
      if (!rows.empty()) record = std::move(rows.front());
    }
  }
  if (!record) return DefaultIconDataUrl("default:unknown");
  if (record->sidType == "service") return DefaultIconDataUrl("default:service");
  size = std::clamp(size, 16, 256);
  const std::string& ownToken = record->iconToken;
  const bool olderToken = !ownToken.empty() && ownToken != token && ownToken.starts_with("app:");
  std::optional<std::string> png = CachedPng(*record, token, size);
  if (!png && olderToken) png = CachedPng(*record, ownToken, size);
  if (!png) png = ReadCachedIconPng(token, size, true);
  if (!png && ownToken != token) png = ReadCachedIconPng(ownToken, size, true);
  return png ? PngDataUrl(*png) : DefaultIconDataUrlForRecord(*record);
}

}  // namespace quill
