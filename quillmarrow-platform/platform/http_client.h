// HTTP requests in WinHTTP's shape (WinHttpOpen, WinHttpSetTimeouts,
// WinHttpConnect, WinHttpOpenRequest, WinHttpSendRequest, WinHttpWriteData,
// WinHttpReceiveResponse, WinHttpQueryHeaders of the status code and the
// content length, WinHttpQueryDataAvailable + WinHttpReadData) over libcurl,
// synchronous. One request per connection ("Connection: close"); nothing is
// followed: a redirect is a status like any other.
//
// The machine decides where a name leads and whom to trust:
//   - host names resolve only through the machine's hosts file,
//     %SystemRoot%\System32\drivers\etc\hosts ("address name..." lines), and
//     only to loopback addresses; a literal address must be loopback too.
//     Anything else is ERROR_WINHTTP_NAME_NOT_RESOLVED, so no request leaves
//     the machine. The stand-in's own addition: an address written with a
//     port ("127.0.0.1:40123 name", "[::1]:40123 name") sends requests for
//     the name's port 443 to that port, so that a test server on a free port
//     stands for a service on the standard one; URL, Host header and the
//     certificate's name stay the name's. Connections are made only to
//     loopback addresses, whatever the resolver says.
//   - a secure request trusts only the PEM roots in
//     %SystemRoot%\System32\config\https-roots.pem (the machine's root
//     store) and checks the server's name; without the file no server is
//     trusted (ERROR_WINHTTP_SECURE_FAILURE).
// Each object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/status.h"

namespace quill::platform {

// WinHttpSetTimeouts' four values in milliseconds; 0 waits without limit.
struct HttpTimeouts {
  int resolveMs = 0;
  int connectMs = 60000;
  int sendMs = 30000;
  int receiveMs = 30000;
};

class HttpSession {
 public:
  // WinHttpOpen (no proxy on the machine, synchronous).
  static Win32Error Open(std::string_view userAgent, HttpSession& out);
  // WinHttpSetTimeouts; ERROR_INVALID_PARAMETER for a value below 0.
  Win32Error SetTimeouts(const HttpTimeouts& timeouts);

  const std::string& UserAgent() const { return userAgent_; }
  const HttpTimeouts& Timeouts() const { return timeouts_; }
  bool IsOpen() const { return open_; }

 private:
  std::string userAgent_;
  HttpTimeouts timeouts_;
  bool open_ = false;
};

enum class HttpSecurity { Plain, Secure };  // WINHTTP_FLAG_SECURE

class HttpRequest {
 public:
  HttpRequest();
  ~HttpRequest();
  HttpRequest(HttpRequest&&) noexcept;
  HttpRequest& operator=(HttpRequest&&) noexcept;
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // WinHttpConnect + WinHttpOpenRequest: records the target; nothing is
  // connected yet. ERROR_WINHTTP_INVALID_URL for an empty host or an object
  // name that does not begin with '/'.
  static Win32Error Open(const HttpSession& session, std::string_view host, std::uint16_t port,
                         std::string_view verb, std::string_view objectName, HttpSecurity security,
                         HttpRequest& out);

  // WinHttpSendRequest: resolves, connects (TLS for a secure request) and
  // sends the request line, Host, User-Agent, Content-Length = totalLength
  // and `headers` (lines each ended by CR LF).
  Win32Error Send(std::string_view headers, std::uint64_t totalLength);
  // WinHttpWriteData: all of `data` or an error; `written` is what went.
  // ERROR_INVALID_PARAMETER past the declared total length.
  Win32Error WriteData(std::string_view data, std::uint64_t& written);
  // WinHttpReceiveResponse: waits for the status line and headers (at most
  // 64 KiB); ERROR_WINHTTP_INCORRECT_HANDLE_STATE before the whole declared
  // body was written.
  Win32Error ReceiveResponse();
  // WinHttpQueryHeaders(WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER).
  Win32Error StatusCode(std::uint32_t& out) const;
  // WinHttpQueryHeaders(WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER64):
  // ERROR_WINHTTP_HEADER_NOT_FOUND when the response declares none (or is
  // chunked). A malformed or repeated length fails ReceiveResponse.
  Win32Error ContentLength(std::uint64_t& out) const;
  // WinHttpQueryOption(WINHTTP_OPTION_URL): the address the response came
  // from, "https://host[:port]/object"; nothing is followed, so the request's.
  std::string Url() const;

  // WinHttpQueryDataAvailable + WinHttpReadData: the next piece of the body
  // (at most 64 KiB, never empty) into `piece`, or an empty `piece` when the
  // body has ended. A chunked body is decoded; otherwise the body runs to the
  // end of the connection, and bytes beyond a declared length are handed on
  // when they come with the last ones: whether the body matches its
  // declared length is the caller's to judge. Each call waits at most the
  // receive time-out for its piece (ERROR_WINHTTP_TIMEOUT); a connection cut
  // inside a chunked body is ERROR_WINHTTP_CONNECTION_ERROR.
  Win32Error ReadData(std::string& piece);

  // WinHttpCloseHandle from another thread, as a test the waits make every
  // 50 ms: once it answers true, the wait in progress and every later one end
  // with ERROR_WINHTTP_OPERATION_CANCELLED.
  void SetCancelCheck(std::function<bool()> cancelled);
  // WinHttpSetTimeouts on the request: the receive limit of later waits.
  void SetReceiveTimeout(int receiveMs);

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace quill::platform
