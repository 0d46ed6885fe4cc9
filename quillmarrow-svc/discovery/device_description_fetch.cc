#include "discovery/device_description_fetch.h"

#include "discovery/active_discovery.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/lan_http.h"
#include "platform/text.h"

namespace quill {

std::optional<std::string> FetchDeviceDescription(std::string_view url, std::string_view expectedHost, int timeoutMs) {
  platform::CrackedUrl parts;
  if (!platform::CrackUrl(platform::Utf8ToUtf16(url), &parts) || parts.scheme != platform::INTERNET_SCHEME_HTTP) {
    return std::nullopt;
  }
  if (platform::Utf16ToUtf8(parts.hostName) != expectedHost) return std::nullopt;
  const std::string path =
      (parts.urlPath.empty() ? std::string("/") : platform::Utf16ToUtf8(parts.urlPath)) +
      platform::Utf16ToUtf8(parts.extraInfo);

  const int phaseMs = std::clamp(timeoutMs, 1, 10000);
  const platform::LanHttpTimeouts timeouts{phaseMs, phaseMs, phaseMs, phaseMs};
  platform::LanHttpRequest request;
  if (platform::LanHttpRequest::Open("Quillmarrow", timeouts, platform::Utf16ToUtf8(parts.hostName), parts.port, "GET",
                                     path, request) != platform::ERROR_SUCCESS ||
      request.Send() != platform::ERROR_SUCCESS || request.ReceiveResponse() != platform::ERROR_SUCCESS) {
    return std::nullopt;
  }

  std::string body;
  std::vector<std::uint8_t> chunk;
  while (body.size() < kMaxDescriptionBytes) {
    std::uint32_t available = 0;
    if (request.QueryDataAvailable(&available) != platform::ERROR_SUCCESS || available == 0) break;
    chunk.resize(std::min<std::size_t>(available, kMaxDescriptionBytes - body.size()));
    std::uint32_t read = 0;
    if (request.ReadData(chunk, &read) != platform::ERROR_SUCCESS) return std::nullopt;
    if (read == 0) break;
    body.append(chunk.begin(), chunk.begin() + read);
  }
  return body;
}

}  // namespace quill
