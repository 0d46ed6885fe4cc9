// WinHTTP as the device-description fetch uses it, for requests to devices
// of the local network: WinHttpCrackUrl, then one GET per request handle
// (WinHttpOpen with no proxy, WinHttpSetTimeouts, WinHttpConnect,
// WinHttpOpenRequest, WINHTTP_OPTION_REDIRECT_POLICY never,
// WinHttpSendRequest, WinHttpReceiveResponse, WinHttpQueryDataAvailable,
// WinHttpReadData), ERROR_WINHTTP_* codes in status.h.
//
// HTTP/1.1 over the stand-in's TCP sockets (platform/sockets.h), so it
// reaches what they reach: the machine's local network (simulated) or, on
// the real back end, loopback and the test namespaces. The server must be
// a dotted IPv4 address (the machine resolves no names for the LAN: any
// other host is ERROR_WINHTTP_NAME_NOT_RESOLVED). Redirects are never
// followed: a 3xx is a status like any other and its body is read. The
// body is delimited by Content-Length or the end of the connection; a
// chunked response is ERROR_WINHTTP_INVALID_SERVER_RESPONSE.
//
// A request belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

inline constexpr int INTERNET_SCHEME_HTTP = 1;
inline constexpr int INTERNET_SCHEME_HTTPS = 2;

// WinHttpCrackUrl's URL_COMPONENTS of an absolute http or https URL.
struct CrackedUrl {
  int scheme = 0;
  std::u16string hostName;
  std::uint16_t port = 0;  // the scheme's default when the URL names none
  std::u16string urlPath;  // empty when the URL has none
  std::u16string extraInfo;  // "?query" (and "#fragment"), or empty
};
// False (ERROR_WINHTTP_INVALID_URL or ERROR_WINHTTP_UNRECOGNIZED_SCHEME in
// *error when given) for a text that is not such a URL.
bool CrackUrl(std::u16string_view url, CrackedUrl* out, Win32Error* error = nullptr);

// A response's status line and the headers that frame its body.
struct LanHttpResponseHead {
  std::uint32_t status = 0;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;
};
// The head without its blank line; nothing for a malformed status line or
// Content-Length.
std::optional<LanHttpResponseHead> ParseLanHttpResponseHead(std::string_view head);

// WinHttpSetTimeouts' values in milliseconds; 0 waits without limit.
struct LanHttpTimeouts {
  int resolveMs = 0;
  int connectMs = 60000;
  int sendMs = 30000;
  int receiveMs = 30000;
};

class LanHttpRequest {
 public:
  LanHttpRequest();
  ~LanHttpRequest();  // WinHttpCloseHandle of request, connection and session
  LanHttpRequest(LanHttpRequest&&) noexcept;
  LanHttpRequest& operator=(LanHttpRequest&&) noexcept;
  LanHttpRequest(const LanHttpRequest&) = delete;
  LanHttpRequest& operator=(const LanHttpRequest&) = delete;

  // WinHttpOpen + WinHttpSetTimeouts + WinHttpConnect + WinHttpOpenRequest:
  // records the target, connects nothing. ERROR_INVALID_PARAMETER for a
  // negative timeout, ERROR_WINHTTP_INVALID_URL for an empty host or a path
  // that does not begin with '/'.
  static Win32Error Open(std::string_view userAgent, const LanHttpTimeouts& timeouts, std::string_view host,
                         std::uint16_t port, std::string_view verb, std::string_view path, LanHttpRequest& out);

  // WinHttpSendRequest without headers or body: connects (connect timeout)
  // and writes the request. ERROR_WINHTTP_NAME_NOT_RESOLVED,
  // ERROR_WINHTTP_CANNOT_CONNECT, ERROR_WINHTTP_TIMEOUT.
  Win32Error Send();
  // WinHttpReceiveResponse: the status line and headers (at most 64 KiB, else
  // ERROR_WINHTTP_INVALID_SERVER_RESPONSE); each wait bounded by the receive
  // timeout (ERROR_WINHTTP_TIMEOUT).
  Win32Error ReceiveResponse();
  // The response's status code; valid after ReceiveResponse.
  std::uint32_t StatusCode() const;
  // WinHttpQueryDataAvailable: body bytes readable now without waiting
  // longer than the receive timeout; 0 at the body's end.
  Win32Error QueryDataAvailable(std::uint32_t* available);
  // WinHttpReadData: up to buffer.size() bytes of the body; 0 at its end.
  Win32Error ReadData(std::span<std::uint8_t> buffer, std::uint32_t* read);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quill::platform
