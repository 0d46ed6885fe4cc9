#include "updates/http_fetch.h"

#include <fmt/format.h>

#include "platform/status.h"
#include "platform/text.h"

namespace quill::ui_lib::updates {

namespace {

FetchFailure failure_of(platform::Win32Error error) {
  if (error == platform::ERROR_WINHTTP_TIMEOUT) return {FetchFailure::Kind::Timeout, {}};
  if (error == platform::ERROR_WINHTTP_OPERATION_CANCELLED) return {FetchFailure::Kind::Cancelled, {}};
  return {FetchFailure::Kind::Client,
          platform::Utf16ToUtf8(platform::SystemMessageText(platform::HresultFromWin32(error)))};
}

std::string object_name(const WebUrl& url) {
  return url.pathname() + (url.query ? "?" + *url.query : std::string());
}

}  // namespace

std::string fetch_address(const WebUrl& url) {
  return fmt::format("{}://{}{}{}", url.scheme, url.host, url.port ? fmt::format(":{}", *url.port) : std::string(),
                     object_name(url));
}

std::optional<FetchFailure> HttpFetch::start(const UpdateHttpClient& client, const WebUrl& url, std::string_view accept,
                                             std::function<bool()> cancelled, HttpFetch& out) {
  if (url.scheme != "https") return failure_of(platform::ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  platform::HttpSession session;
  if (platform::Win32Error error = platform::HttpSession::Open(client.userAgent, session)) return failure_of(error);
  const UpdateTimings& t = client.timings;
  platform::HttpTimeouts timeouts;
  timeouts.connectMs = static_cast<int>(t.connectMs);
  timeouts.sendMs = static_cast<int>(t.headWaitMs);
  timeouts.receiveMs = static_cast<int>(t.headWaitMs);
  if (platform::Win32Error error = session.SetTimeouts(timeouts)) return failure_of(error);
  HttpFetch fetch;
  if (platform::Win32Error error =
          platform::HttpRequest::Open(session, url.host, url.port.value_or(443), "GET", object_name(url),
                                      platform::HttpSecurity::Secure, fetch.request_)) {
    return failure_of(error);
  }
  fetch.request_.SetCancelCheck(std::move(cancelled));
  if (platform::Win32Error error = fetch.request_.Send(fmt::format("Accept: {}\r\n", accept), 0)) {
    return failure_of(error);
  }
  if (platform::Win32Error error = fetch.request_.ReceiveResponse()) return failure_of(error);
  fetch.request_.StatusCode(fetch.status_);
  if (std::uint64_t length = 0; fetch.request_.ContentLength(length) == platform::ERROR_SUCCESS) {
    fetch.contentLength_ = length;
  }
  // From here each piece has its own wait.
  fetch.request_.SetReceiveTimeout(static_cast<int>(t.pieceWaitMs));
  out = std::move(fetch);
  return std::nullopt;
}

std::optional<FetchFailure> HttpFetch::next_piece(std::string& piece) {
  if (platform::Win32Error error = request_.ReadData(piece)) return failure_of(error);
  return std::nullopt;
}

}  // namespace quill::ui_lib::updates
