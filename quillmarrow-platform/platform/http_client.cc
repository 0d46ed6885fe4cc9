#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/chunked_body.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "platform/windows_path.h"

namespace quill::platform {

namespace {

constexpr std::size_t kMaxResponseHead = 64 * 1024;
constexpr std::size_t kMaxPiece = 64 * 1024;
constexpr int kCancelPollMs = 50;

std::u16string MachineSystemFile(std::u16string_view rest) {
  const std::u16string root = GetEnvironmentVariable(u"SystemRoot").value_or(u"C:\\Windows");
  return JoinWindowsPath(root, rest);
}

bool IsLoopbackText(const std::string& text) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  return inet_pton(AF_INET6, text.c_str(), &v6) == 1 && IN6_IS_ADDR_LOOPBACK(&v6);
}

struct MachineAddress {
  std::string address;
  std::optional<std::uint16_t> port;  // from an "address:port" entry
};

// "127.0.0.1", "::1", "127.0.0.1:40123" or "[::1]:40123", loopback only.
std::optional<MachineAddress> ParseMachineAddress(const std::string& text) {
  if (IsLoopbackText(text)) return MachineAddress{text, std::nullopt};
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || colon + 6 < text.size()) return std::nullopt;
  std::string address = text.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  } else if (address.find(':') != std::string::npos) {
    return std::nullopt;
  }
  unsigned port = 0;
  for (const char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535 || !IsLoopbackText(address)) return std::nullopt;
  return MachineAddress{address, static_cast<std::uint16_t>(port)};
}

// Where `host` leads: itself when it is a loopback address, else the hosts
// file's first entry for it (names compared without regard to case).
std::optional<MachineAddress> ResolveOnMachine(const std::string& host) {
  if (IsLoopbackText(host)) return MachineAddress{host, std::nullopt};
  std::string text;
  if (ReadWholeFileUpTo(MachineSystemFile(u"System32\\drivers\\etc\\hosts"), 1 << 20, text) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  std::istringstream lines(text);
  const std::string wanted = AsciiLower(host);
  for (std::string line; std::getline(lines, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string address;
    if (!(fields >> address)) continue;
    for (std::string name; fields >> name;) {
      if (AsciiLower(name) == wanted) return ParseMachineAddress(address);
    }
  }
  return std::nullopt;
}

// CURLOPT_OPENSOCKETFUNCTION: a socket only towards a loopback address.
curl_socket_t OpenLoopbackSocket(void*, curlsocktype, curl_sockaddr* address) {
  bool loopback = false;
  if (address->family == AF_INET && address->addrlen >= sizeof(sockaddr_in)) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address->addr);
    loopback = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
  } else if (address->family == AF_INET6 && address->addrlen >= sizeof(sockaddr_in6)) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address->addr);
    loopback = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
  }
  if (!loopback) return CURL_SOCKET_BAD;
  return socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// CURLOPT_XFERINFOFUNCTION while connecting: non-zero aborts.
int AbortWhenCancelled(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancelled = static_cast<const std::function<bool()>*>(data);
  return (*cancelled)() ? 1 : 0;
}

// The value of a header of the response head (names without regard to
// case), every occurrence.
std::vector<std::string> HeaderValues(std::string_view head, std::string_view name) {
  std::vector<std::string> values;
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos && at + 2 < head.size()) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? head.npos : end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && AsciiLower(std::string(line.substr(0, colon))) == name) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
      values.emplace_back(value);
    }
    at = end;
  }
  return values;
}

std::optional<std::uint64_t> ParseLength(const std::string& text) {
  if (text.empty() || text.size() > 19) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using HttpClock = std::chrono::steady_clock;

// Waits until the socket is ready for `events`, the limit (0: none) passes
// or `cancelled` answers true, which it is asked every 50 ms.
Win32Error WaitForHttpSocket(curl_socket_t socket, short events, int limitMs, HttpClock::time_point start,
                             const std::function<bool()>& cancelled) {
  for (;;) {
    if (cancelled && cancelled()) return ERROR_WINHTTP_OPERATION_CANCELLED;
    int slice = cancelled ? kCancelPollMs : -1;
    if (limitMs > 0) {
      const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(HttpClock::now() - start).count();
      if (spent >= limitMs) return ERROR_WINHTTP_TIMEOUT;
      const int remaining = static_cast<int>(limitMs - spent);
      slice = slice < 0 ? remaining : std::min(slice, remaining);
    }
    pollfd descriptor{socket, events, 0};
    const int ready = poll(&descriptor, 1, slice);
    if (ready > 0) return ERROR_SUCCESS;
    if (ready < 0 && errno != EINTR) return ERROR_WINHTTP_CONNECTION_ERROR;
  }
}

}  // namespace

struct HttpRequest::State {
  ~State() {
    if (curl != nullptr) curl_easy_cleanup(curl);
  }
  std::string userAgent;
  HttpTimeouts timeouts;
  std::string host;
  std::uint16_t port = 0;
  std::string verb;
  std::string objectName;
  HttpSecurity security = HttpSecurity::Secure;
  CURL* curl = nullptr;
  curl_socket_t socket = CURL_SOCKET_BAD;
  std::uint64_t declared = 0;
  std::uint64_t sent = 0;
  std::optional<std::uint32_t> status;
  std::function<bool()> cancelled;
  // The response body: bytes read past the head, how it is framed, and how
  // much of it has been handed on.
  std::string pending;
  std::optional<std::uint64_t> contentLength;
  std::optional<ChunkedBody> chunked;
  std::uint64_t delivered = 0;
  bool bodyEnded = false;

  // One read from the connection into `bytes`: ERROR_SUCCESS with nothing
  // at its end; waits at most `limitMs` from `start`.
  Win32Error Receive(std::string& bytes, int limitMs, HttpClock::time_point start) {
    char buffer[16384];
    for (;;) {
      std::size_t got = 0;
      const CURLcode result = curl_easy_recv(curl, buffer, sizeof buffer, &got);
      if (result == CURLE_AGAIN) {
        if (const Win32Error error = WaitForHttpSocket(socket, POLLIN, limitMs, start, cancelled)) return error;
        continue;
      }
      if (result != CURLE_OK) return ERROR_WINHTTP_CONNECTION_ERROR;
      bytes.assign(buffer, got);
      return ERROR_SUCCESS;
    }
  }

  // Whether bytes are there without waiting.
  bool ReceiveNow(std::string& bytes) {
    char buffer[16384];
    std::size_t got = 0;
    if (curl_easy_recv(curl, buffer, sizeof buffer, &got) != CURLE_OK || got == 0) return false;
    bytes.assign(buffer, got);
    return true;
  }

  Win32Error SendAll(std::string_view bytes, std::uint64_t& written) {
    written = 0;
    const HttpClock::time_point start = HttpClock::now();
    while (!bytes.empty()) {
      std::size_t put = 0;
      const CURLcode result = curl_easy_send(curl, bytes.data(), bytes.size(), &put);
      if (result == CURLE_AGAIN) {
        if (const Win32Error error = WaitForHttpSocket(socket, POLLOUT, timeouts.sendMs, start, cancelled);
            error != ERROR_SUCCESS) {
          return error;
        }
        continue;
      }
      if (result != CURLE_OK) return ERROR_WINHTTP_CONNECTION_ERROR;
      bytes.remove_prefix(put);
      written += put;
    }
    return ERROR_SUCCESS;
  }
};

Win32Error HttpSession::Open(std::string_view userAgent, HttpSession& out) {
  InitializeCurlOnce();
  HttpSession session;
  session.userAgent_ = std::string(userAgent);
  session.open_ = true;
  out = std::move(session);
  return ERROR_SUCCESS;
}

Win32Error HttpSession::SetTimeouts(const HttpTimeouts& timeouts) {
  if (!open_) return ERROR_INVALID_HANDLE;
  if (timeouts.resolveMs < 0 || timeouts.connectMs < 0 || timeouts.sendMs < 0 || timeouts.receiveMs < 0) {
    return ERROR_INVALID_PARAMETER;
  }
  timeouts_ = timeouts;
  return ERROR_SUCCESS;
}

HttpRequest::HttpRequest() = default;
HttpRequest::~HttpRequest() = default;
HttpRequest::HttpRequest(HttpRequest&&) noexcept = default;
HttpRequest& HttpRequest::operator=(HttpRequest&&) noexcept = default;

Win32Error HttpRequest::Open(const HttpSession& session, std::string_view host, std::uint16_t port,
                             std::string_view verb, std::string_view objectName, HttpSecurity security,
                             HttpRequest& out) {
  if (!session.IsOpen()) return ERROR_INVALID_HANDLE;
  if (host.empty() || objectName.empty() || objectName.front() != '/') return ERROR_WINHTTP_INVALID_URL;
  for (const char c : std::string(host) + std::string(objectName) + std::string(verb)) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return ERROR_WINHTTP_INVALID_URL;
  }
  auto state = std::make_unique<State>();
  state->userAgent = session.UserAgent();
  state->timeouts = session.Timeouts();
  state->host = std::string(host);
  state->port = port;
  state->verb = std::string(verb);
  state->objectName = std::string(objectName);
  state->security = security;
  out.state_ = std::move(state);
  return ERROR_SUCCESS;
}

Win32Error HttpRequest::Send(std::string_view headers, std::uint64_t totalLength) {
  if (!state_ || state_->curl != nullptr) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  State& s = *state_;
  const std::optional<MachineAddress> target = ResolveOnMachine(s.host);
  if (!target) return ERROR_WINHTTP_NAME_NOT_RESOLVED;
  const std::string* address = &target->address;
  const std::uint16_t connectPort = target->port && s.port == 443 ? *target->port : s.port;
  s.curl = curl_easy_init();
  if (s.curl == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const bool secure = s.security == HttpSecurity::Secure;
  const bool bracketed = address->find(':') != std::string::npos;
  const std::string url = fmt::format("{}://{}:{}/", secure ? "https" : "http", s.host, s.port);
  const std::string pin = fmt::format("{}:{}:{}{}{}:{}", s.host, s.port, bracketed ? "[" : "", *address,
                                      bracketed ? "]" : "", connectPort);
  curl_slist* connectTo = curl_slist_append(nullptr, pin.c_str());
  std::string roots;
  VolumeTable::Current().Resolve(MachineSystemFile(u"System32\\config\\https-roots.pem"), roots);
  curl_easy_setopt(s.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(s.curl, CURLOPT_CONNECT_TO, connectTo);
  curl_easy_setopt(s.curl, CURLOPT_OPENSOCKETFUNCTION, OpenLoopbackSocket);
  curl_easy_setopt(s.curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(s.curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(s.curl, CURLOPT_PROXY, "");
  curl_easy_setopt(s.curl, CURLOPT_PROTOCOLS_STR, secure ? "https" : "http");
  curl_easy_setopt(s.curl, CURLOPT_CAINFO, roots.empty() ? "/nonexistent" : roots.c_str());
  curl_easy_setopt(s.curl, CURLOPT_CAPATH, static_cast<char*>(nullptr));
  curl_easy_setopt(s.curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(s.curl, CURLOPT_SSL_VERIFYHOST, 2L);
  const long connectMs = s.timeouts.connectMs == 0 ? 0L : static_cast<long>(s.timeouts.connectMs);
  curl_easy_setopt(s.curl, CURLOPT_CONNECTTIMEOUT_MS, connectMs);
  if (s.cancelled) {
    curl_easy_setopt(s.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(s.curl, CURLOPT_XFERINFODATA, &s.cancelled);
    curl_easy_setopt(s.curl, CURLOPT_XFERINFOFUNCTION, AbortWhenCancelled);
  }
  const CURLcode connected = curl_easy_perform(s.curl);
  curl_slist_free_all(connectTo);
  switch (connected) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
    case CURLE_ABORTED_BY_CALLBACK:
      return ERROR_WINHTTP_OPERATION_CANCELLED;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
      return ERROR_WINHTTP_SECURE_FAILURE;
    default:
      return ERROR_WINHTTP_CANNOT_CONNECT;
  }
  if (curl_easy_getinfo(s.curl, CURLINFO_ACTIVESOCKET, &s.socket) != CURLE_OK || s.socket == CURL_SOCKET_BAD) {
    return ERROR_WINHTTP_CANNOT_CONNECT;
  }
  const std::string host_header = s.port == (secure ? 443 : 80) ? s.host : fmt::format("{}:{}", s.host, s.port);
  const std::string head = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\nUser-Agent: {}\r\nContent-Length: {}\r\n"
                                       "Connection: close\r\n{}\r\n",
                                       s.verb, s.objectName, host_header, s.userAgent, totalLength, headers);
  std::uint64_t written = 0;
  if (const Win32Error error = s.SendAll(head, written); error != ERROR_SUCCESS) return error;
  s.declared = totalLength;
  return ERROR_SUCCESS;
}

Win32Error HttpRequest::WriteData(std::string_view data, std::uint64_t& written) {
  written = 0;
  if (!state_ || state_->socket == CURL_SOCKET_BAD || state_->status) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  if (data.size() > state_->declared - state_->sent) return ERROR_INVALID_PARAMETER;
  const Win32Error error = state_->SendAll(data, written);
  state_->sent += written;
  return error;
}

Win32Error HttpRequest::ReceiveResponse() {
  if (!state_ || state_->socket == CURL_SOCKET_BAD || state_->sent != state_->declared || state_->status) {
    return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  }
  State& s = *state_;
  std::string head;
  const HttpClock::time_point start = HttpClock::now();
  std::size_t end = std::string::npos;
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    if (head.size() > kMaxResponseHead) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    std::string bytes;
    if (const Win32Error error = s.Receive(bytes, s.timeouts.receiveMs, start)) return error;
    if (bytes.empty()) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    head += bytes;
  }
  s.pending = head.substr(end + 4);
  head.resize(end + 2);
  // "HTTP/1.x NNN reason"
  if (head.size() < 12 || head.compare(0, 7, "HTTP/1.") != 0 || head[8] != ' ') {
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  std::uint32_t status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    status = status * 10 + static_cast<std::uint32_t>(head[i] - '0');
  }
  const std::vector<std::string> encodings = HeaderValues(head, "transfer-encoding");
  const std::vector<std::string> lengths = HeaderValues(head, "content-length");
  if (!encodings.empty()) {
    if (encodings.size() != 1 || AsciiLower(encodings.front()) != "chunked") return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    s.chunked.emplace();
  } else if (!lengths.empty()) {
    s.contentLength = ParseLength(lengths.front());
    for (const std::string& other : lengths) {
      if (!s.contentLength || ParseLength(other) != s.contentLength) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    }
  }
  s.status = status;
  return ERROR_SUCCESS;
}

Win32Error HttpRequest::StatusCode(std::uint32_t& out) const {
  if (!state_ || !state_->status) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  out = *state_->status;
  return ERROR_SUCCESS;
}

Win32Error HttpRequest::ContentLength(std::uint64_t& out) const {
  if (!state_ || !state_->status) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  if (!state_->contentLength) return ERROR_WINHTTP_HEADER_NOT_FOUND;
  out = *state_->contentLength;
  return ERROR_SUCCESS;
}

std::string HttpRequest::Url() const {
  if (!state_) return std::string();
  const bool secure = state_->security == HttpSecurity::Secure;
  const bool standard = state_->port == (secure ? 443 : 80);
  return fmt::format("{}://{}{}{}", secure ? "https" : "http", state_->host,
                     standard ? std::string() : fmt::format(":{}", state_->port), state_->objectName);
}

void HttpRequest::SetReceiveTimeout(int receiveMs) {
  if (state_ && receiveMs >= 0) state_->timeouts.receiveMs = receiveMs;
}

void HttpRequest::SetCancelCheck(std::function<bool()> cancelled) {
  if (state_) state_->cancelled = std::move(cancelled);
}

Win32Error HttpRequest::ReadData(std::string& piece) {
  piece.clear();
  if (!state_ || !state_->status) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  State& s = *state_;
  const HttpClock::time_point start = HttpClock::now();
  while (!s.bodyEnded && piece.empty()) {
    std::string bytes = std::exchange(s.pending, std::string());
    if (bytes.empty()) {
      if (s.contentLength && s.delivered >= *s.contentLength && !s.chunked) {
        // Past the declared length only what is there already.
        if (!s.ReceiveNow(bytes)) s.bodyEnded = true;
        if (s.bodyEnded) break;
      } else {
        if (const Win32Error error = s.Receive(bytes, s.timeouts.receiveMs, start)) return error;
        if (bytes.empty()) {
          s.bodyEnded = true;
          if (s.chunked) return ERROR_WINHTTP_CONNECTION_ERROR;
          break;
        }
      }
    }
    if (bytes.size() > kMaxPiece) {
      s.pending = bytes.substr(kMaxPiece);
      bytes.resize(kMaxPiece);
    }
    if (s.chunked) {
      const ChunkedBody::Result decoded = s.chunked->Feed(bytes, piece);
      if (decoded == ChunkedBody::Result::Malformed) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
      if (decoded == ChunkedBody::Result::Done) s.bodyEnded = true;
    } else {
      piece = std::move(bytes);
    }
    s.delivered += piece.size();
  }
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
