#include "platform/lan_http.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/sockets.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

constexpr std::size_t kMaxResponseHead = 64u << 10;
constexpr std::size_t kReadChunk = 16u << 10;

std::optional<std::uint16_t> ParsePort(std::u16string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  std::uint32_t value = 0;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return std::nullopt;
    value = value * 10 + (c - u'0');
  }
  if (value == 0 || value > 0xFFFF) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Closes the socket it holds.
class SocketOwner {
 public:
  SocketOwner() = default;
  explicit SocketOwner(SocketHandle s) : socket_(s) {}
  ~SocketOwner() { Reset(); }
  SocketOwner(const SocketOwner&) = delete;
  SocketOwner& operator=(const SocketOwner&) = delete;
  void Reset(SocketHandle s = kInvalidSocket) {
    if (socket_ != kInvalidSocket) CloseSocket(socket_);
    socket_ = s;
  }
  SocketHandle Get() const { return socket_; }

 private:
  SocketHandle socket_ = kInvalidSocket;
};

std::string LowerAscii(std::string_view text) { return AsciiLower(text); }

}  // namespace

bool CrackUrl(std::u16string_view url, CrackedUrl* out, Win32Error* error) {
  auto fail = [&](Win32Error e) {
    if (error != nullptr) *error = e;
    return false;
  };
  const auto schemeEnd = url.find(u"://");
  if (schemeEnd == std::u16string_view::npos || schemeEnd == 0) return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  const std::u16string scheme = AsciiLower(url.substr(0, schemeEnd));
  CrackedUrl cracked;
  if (scheme == u"http") {
    cracked.scheme = INTERNET_SCHEME_HTTP;
    cracked.port = 80;
  } else if (scheme == u"https") {
    cracked.scheme = INTERNET_SCHEME_HTTPS;
    cracked.port = 443;
  } else {
    return fail(ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
  }
  const std::u16string_view rest = url.substr(schemeEnd + 3);
  const auto authorityEnd = std::min(rest.find_first_of(u"/?#"), rest.size());
  std::u16string_view authority = rest.substr(0, authorityEnd);
  if (const auto at = authority.rfind(u'@'); at != std::u16string_view::npos) authority = authority.substr(at + 1);
  std::u16string_view host = authority;
  if (const auto colon = authority.rfind(u':'); colon != std::u16string_view::npos) {
    const auto port = ParsePort(authority.substr(colon + 1));
    if (!port) return fail(ERROR_WINHTTP_INVALID_URL);
    cracked.port = *port;
    host = authority.substr(0, colon);
  }
  if (host.empty()) return fail(ERROR_WINHTTP_INVALID_URL);
  for (char16_t c : host) {
    if (c <= u' ' || c == 0x7F) return fail(ERROR_WINHTTP_INVALID_URL);
  }
  cracked.hostName.assign(host);
  const std::u16string_view tail = rest.substr(authorityEnd);
  const auto extraStart = std::min(tail.find_first_of(u"?#"), tail.size());
  cracked.urlPath.assign(tail.substr(0, extraStart));
  cracked.extraInfo.assign(tail.substr(extraStart));
  *out = std::move(cracked);
  return true;
}

std::optional<LanHttpResponseHead> ParseLanHttpResponseHead(std::string_view head) {
  // "HTTP/1.x NNN reason"
  if (head.size() < 12 || head.substr(0, 7) != "HTTP/1." || head[8] != ' ') return std::nullopt;
  LanHttpResponseHead parsed;
  const auto [ptr, ec] = std::from_chars(head.data() + 9, head.data() + 12, parsed.status);
  if (ec != std::errc() || ptr != head.data() + 12 || parsed.status < 100) return std::nullopt;
  for (std::size_t at = head.find("\r\n"); at != std::string_view::npos;) {
    const std::size_t start = at + 2;
    const std::size_t end = head.find("\r\n", start);
    const std::string_view line = head.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    at = end;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = LowerAscii(line.substr(0, colon));
    std::string_view value = line.substr(colon + 1);
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    value.remove_suffix(value.size() - std::min(value.size(), value.find_last_not_of(" \t") + 1));
    if (name == "content-length") {
      std::uint64_t length = 0;
      const auto [p, e] = std::from_chars(value.data(), value.data() + value.size(), length);
      if (e != std::errc() || p != value.data() + value.size()) return std::nullopt;
      parsed.contentLength = length;
    } else if (name == "transfer-encoding" && LowerAscii(value).find("chunked") != std::string::npos) {
      parsed.chunked = true;
    }
  }
  return parsed;
}

struct LanHttpRequest::State {
  LanHttpTimeouts timeouts;
  std::string userAgent;
  std::string host;
  std::uint16_t port = 0;
  std::string verb;
  std::string path;

  SocketOwner socket;
  bool sent = false;
  bool received = false;
  std::uint32_t status = 0;

  // Bytes read off the connection and not yet taken.
  std::vector<std::uint8_t> pending;
  bool connectionEnded = false;
  // The body's framing.
  enum class Framing { Length, UntilEnd } framing = Framing::UntilEnd;
  std::uint64_t remaining = 0;  // of the body, with Framing::Length
  bool bodyDone = false;

  // One recv into `pending`; ERROR_SUCCESS also at the end of the connection.
  Win32Error ReadMore() {
    if (connectionEnded) return ERROR_SUCCESS;
    std::uint8_t buffer[kReadChunk];
    const int got = Receive(socket.Get(), buffer);
    if (got == kSocketError) {
      return LastSocketError() == WSAETIMEDOUT ? ERROR_WINHTTP_TIMEOUT : ERROR_WINHTTP_CONNECTION_ERROR;
    }
    if (got == 0) {
      connectionEnded = true;
      return ERROR_SUCCESS;
    }
    pending.insert(pending.end(), buffer, buffer + got);
    return ERROR_SUCCESS;
  }

  // Makes body bytes available in `pending` (up to `remaining` of them
  // when the length is known) or marks the body done.
  Win32Error FillBody() {
    while (!bodyDone) {
      if (framing == Framing::Length && remaining == 0) {
        bodyDone = true;
        return ERROR_SUCCESS;
      }
      if (!pending.empty()) return ERROR_SUCCESS;
      if (connectionEnded) {
        if (framing == Framing::Length) return ERROR_WINHTTP_CONNECTION_ERROR;
        bodyDone = true;
        return ERROR_SUCCESS;
      }
      if (const Win32Error e = ReadMore(); e != ERROR_SUCCESS) return e;
    }
    return ERROR_SUCCESS;
  }

  std::size_t Readable() const {
    if (bodyDone) return 0;
    if (framing == Framing::UntilEnd) return pending.size();
    return static_cast<std::size_t>(std::min<std::uint64_t>(pending.size(), remaining));
  }
};

LanHttpRequest::LanHttpRequest() = default;
LanHttpRequest::~LanHttpRequest() = default;
LanHttpRequest::LanHttpRequest(LanHttpRequest&&) noexcept = default;
LanHttpRequest& LanHttpRequest::operator=(LanHttpRequest&&) noexcept = default;

Win32Error LanHttpRequest::Open(std::string_view userAgent, const LanHttpTimeouts& timeouts, std::string_view host,
                                std::uint16_t port, std::string_view verb, std::string_view path,
                                LanHttpRequest& out) {
  if (timeouts.resolveMs < 0 || timeouts.connectMs < 0 || timeouts.sendMs < 0 || timeouts.receiveMs < 0) {
    return ERROR_INVALID_PARAMETER;
  }
  if (host.empty() || path.empty() || path.front() != '/') return ERROR_WINHTTP_INVALID_URL;
  auto state = std::make_unique<State>();
  state->timeouts = timeouts;
  state->userAgent = userAgent;
  state->host = host;
  state->port = port;
  state->verb = verb;
  state->path = path;
  out.state_ = std::move(state);
  return ERROR_SUCCESS;
}

Win32Error LanHttpRequest::Send() {
  if (!state_ || state_->sent) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  State& s = *state_;
  s.sent = true;
  Ipv4Endpoint remote;
  if (inet_pton(AF_INET, s.host.c_str(), remote.address.data()) != 1) return ERROR_WINHTTP_NAME_NOT_RESOLVED;
  remote.port = s.port;
  if (EnsureWinsockStarted() != 0) return ERROR_WINHTTP_CANNOT_CONNECT;
  s.socket.Reset(OpenSocket(kAfInet, kSockStream, kIpprotoTcp));
  if (s.socket.Get() == kInvalidSocket) return ERROR_WINHTTP_CANNOT_CONNECT;
  SetNonBlocking(s.socket.Get(), true);
  if (ConnectSocket(s.socket.Get(), remote) != 0) {
    if (LastSocketError() != WSAEWOULDBLOCK) return ERROR_WINHTTP_CANNOT_CONNECT;
    SocketSet writable;
    SocketSet failed;
    writable.Add(s.socket.Get());
    failed.Add(s.socket.Get());
    const SocketTimeValue wait{s.timeouts.connectMs / 1000, (s.timeouts.connectMs % 1000) * 1000L};
    const int ready = SelectSockets(nullptr, &writable, &failed, s.timeouts.connectMs == 0 ? nullptr : &wait);
    if (ready == 0) return ERROR_WINHTTP_TIMEOUT;
    int pendingError = 0;
    int length = sizeof pendingError;
    if (ready < 0 || failed.Size() != 0 ||
        GetSocketOption(s.socket.Get(), kSolSocket, kSoError, &pendingError, &length) != 0 || pendingError != 0) {
      return ERROR_WINHTTP_CANNOT_CONNECT;
    }
  }
  SetNonBlocking(s.socket.Get(), false);
  const std::uint32_t receiveMs = static_cast<std::uint32_t>(s.timeouts.receiveMs);
  SetSocketOption(s.socket.Get(), kSolSocket, kSoRcvTimeo, &receiveMs, sizeof receiveMs);
  const std::string hostHeader = s.port == 80 ? s.host : s.host + ":" + std::to_string(s.port);
  const std::string request = s.verb + " " + s.path + " HTTP/1.1\r\nHost: " + hostHeader +
                              "\r\nUser-Agent: " + s.userAgent + "\r\nConnection: close\r\n\r\n";
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.data());
  for (std::size_t at = 0; at < request.size();) {
    const int sent = ::quill::platform::Send(s.socket.Get(), std::span(bytes + at, request.size() - at));
    if (sent <= 0) return ERROR_WINHTTP_CONNECTION_ERROR;
    at += static_cast<std::size_t>(sent);
  }
  return ERROR_SUCCESS;
}

Win32Error LanHttpRequest::ReceiveResponse() {
  if (!state_ || !state_->sent || state_->received || state_->socket.Get() == kInvalidSocket) {
    return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  }
  State& s = *state_;
  s.received = true;
  static constexpr std::string_view kHeadEnd = "\r\n\r\n";
  std::vector<std::uint8_t>::iterator headEnd;
  for (;;) {
    headEnd = std::search(s.pending.begin(), s.pending.end(), kHeadEnd.begin(), kHeadEnd.end());
    if (headEnd != s.pending.end()) break;
    if (s.pending.size() > kMaxResponseHead) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    if (s.connectionEnded) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
    if (const Win32Error e = s.ReadMore(); e != ERROR_SUCCESS) return e;
  }
  if (static_cast<std::size_t>(headEnd - s.pending.begin()) > kMaxResponseHead) {
    return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  }
  const auto parsed = ParseLanHttpResponseHead(std::string_view(
      reinterpret_cast<const char*>(s.pending.data()), static_cast<std::size_t>(headEnd - s.pending.begin())));
  s.pending.erase(s.pending.begin(), headEnd + 4);
  // Chunked bodies are refused: no device seen so far sends one.
  if (!parsed || parsed->chunked) return ERROR_WINHTTP_INVALID_SERVER_RESPONSE;
  s.status = parsed->status;
  if (parsed->contentLength) {
    s.framing = State::Framing::Length;
    s.remaining = *parsed->contentLength;
  }
  const std::uint32_t status = parsed->status;
  if (s.verb == "HEAD" || status == 204 || status == 304 || status < 200) s.bodyDone = true;
  return ERROR_SUCCESS;
}

std::uint32_t LanHttpRequest::StatusCode() const { return state_ ? state_->status : 0; }

Win32Error LanHttpRequest::QueryDataAvailable(std::uint32_t* available) {
  *available = 0;
  if (!state_ || !state_->received) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  if (const Win32Error e = state_->FillBody(); e != ERROR_SUCCESS) return e;
  *available = static_cast<std::uint32_t>(state_->Readable());
  return ERROR_SUCCESS;
}

Win32Error LanHttpRequest::ReadData(std::span<std::uint8_t> buffer, std::uint32_t* read) {
  *read = 0;
  if (!state_ || !state_->received) return ERROR_WINHTTP_INCORRECT_HANDLE_STATE;
  State& s = *state_;
  if (const Win32Error e = s.FillBody(); e != ERROR_SUCCESS) return e;
  const std::size_t take = std::min(buffer.size(), s.Readable());
  std::copy_n(s.pending.begin(), take, buffer.begin());
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(take));
  if (s.framing != State::Framing::UntilEnd) s.remaining -= take;
  *read = static_cast<std::uint32_t>(take);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
