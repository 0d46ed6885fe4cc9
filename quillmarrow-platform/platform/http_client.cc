#include "platform/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <poll.h>

#include <chrono>
#include <fmt/format.h>
#include <mutex>
#include <optional>
#include <sstream>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/volumes.h"
#include "platform/windows_path.h"

namespace quill::platform {

namespace {

constexpr std::size_t kMaxResponseHead = 64 * 1024;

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

// The loopback address of `host`: itself when it is one, else the hosts
// file's first entry for it (names compared without regard to case).
std::optional<std::string> ResolveOnMachine(const std::string& host) {
  if (IsLoopbackText(host)) return host;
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
      if (AsciiLower(name) == wanted) return IsLoopbackText(address) ? std::optional(address) : std::nullopt;
    }
  }
  return std::nullopt;
}

void InitializeCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using HttpClock = std::chrono::steady_clock;

// Waits until the socket is ready for `events` or the limit (0: none) passes.
Win32Error WaitForHttpSocket(curl_socket_t socket, short events, int limitMs, HttpClock::time_point start) {
  int remaining = -1;
  if (limitMs > 0) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(HttpClock::now() - start).count();
    if (spent >= limitMs) return ERROR_WINHTTP_TIMEOUT;
    remaining = static_cast<int>(limitMs - spent);
  }
  pollfd descriptor{socket, events, 0};
  const int ready = poll(&descriptor, 1, remaining);
  if (ready == 0) return ERROR_WINHTTP_TIMEOUT;
  return ready < 0 ? ERROR_WINHTTP_CONNECTION_ERROR : ERROR_SUCCESS;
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

  Win32Error SendAll(std::string_view bytes, std::uint64_t& written) {
    written = 0;
    const HttpClock::time_point start = HttpClock::now();
    while (!bytes.empty()) {
      std::size_t put = 0;
      const CURLcode result = curl_easy_send(curl, bytes.data(), bytes.size(), &put);
      if (result == CURLE_AGAIN) {
        if (const Win32Error error = WaitForHttpSocket(socket, POLLOUT, timeouts.sendMs, start); error != ERROR_SUCCESS) {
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
  const std::optional<std::string> address = ResolveOnMachine(s.host);
  if (!address) return ERROR_WINHTTP_NAME_NOT_RESOLVED;
  s.curl = curl_easy_init();
  if (s.curl == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  const bool secure = s.security == HttpSecurity::Secure;
  const bool bracketed = address->find(':') != std::string::npos;
  const std::string url = fmt::format("{}://{}:{}/", secure ? "https" : "http", s.host, s.port);
  const std::string pin = fmt::format("{}:{}:{}{}{}", s.host, s.port, bracketed ? "[" : "", *address, bracketed ? "]" : "");
  curl_slist* resolve = curl_slist_append(nullptr, pin.c_str());
  std::string roots;
  VolumeTable::Current().Resolve(MachineSystemFile(u"System32\\config\\https-roots.pem"), roots);
  curl_easy_setopt(s.curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(s.curl, CURLOPT_RESOLVE, resolve);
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
  const CURLcode connected = curl_easy_perform(s.curl);
  curl_slist_free_all(resolve);
  switch (connected) {
    case CURLE_OK:
      break;
    case CURLE_OPERATION_TIMEDOUT:
      return ERROR_WINHTTP_TIMEOUT;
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
  if (!state_ || state_->socket == CURL_SOCKET_BAD || state_->sent != state_->declared) {
    return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  }
  State& s = *state_;
  std::string head;
  const HttpClock::time_point start = HttpClock::now();
  char buffer[4096];
  while (head.find("\r\n\r\n") == std::string::npos) {
    if (head.size() > kMaxResponseHead) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    std::size_t got = 0;
    const CURLcode result = curl_easy_recv(s.curl, buffer, sizeof buffer, &got);
    if (result == CURLE_AGAIN) {
      if (const Win32Error error = WaitForHttpSocket(s.socket, POLLIN, s.timeouts.receiveMs, start); error != ERROR_SUCCESS) {
        return error;
      }
      continue;
    }
    if (result != CURLE_OK) return ERROR_WINHTTP_CONNECTION_ERROR;
    if (got == 0) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    head.append(buffer, got);
  }
  // "HTTP/1.x NNN reason"
  if (head.size() < 12 || head.compare(0, 7, "HTTP/1.") != 0 || head[8] != ' ') {
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  std::uint32_t status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (head[i] < '0' || head[i] > '9') return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    status = status * 10 + static_cast<std::uint32_t>(head[i] - '0');
  }
  s.status = status;
  return ERROR_SUCCESS;
}

Win32Error HttpRequest::StatusCode(std::uint32_t& out) const {
  if (!state_ || !state_->status) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  out = *state_->status;
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
