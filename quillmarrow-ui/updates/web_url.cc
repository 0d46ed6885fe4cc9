#include "updates/web_url.h"

#include <fmt/format.h>
#include <unicode/uidna.h>

#include <array>
#include <memory>

namespace quill::ui_lib::updates {

namespace {

bool is_url_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_url_digit(char c) { return c >= '0' && c <= '9'; }
char url_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// The standard's percent-encode sets, as extra ASCII bytes beyond the C0
// controls and everything above U+007E.
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kQuerySet = " \"#<>";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

std::string percent_encode(std::string_view text, std::string_view set) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || set.find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

int url_hex_digit(char c) {
  if (is_url_digit(c)) return c - '0';
  c = url_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && url_hex_digit(text[i + 1]) >= 0 && url_hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(url_hex_digit(text[i + 1]) * 16 + url_hex_digit(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// ---- hosts --------------------------------------------------------------

bool is_forbidden_host_byte(char c) {
  constexpr std::string_view forbidden("\0\t\n\r #/:<>?@[\\]^|", 17);
  return forbidden.find(c) != std::string_view::npos;
}

bool is_forbidden_domain_byte(char c) {
  const unsigned char b = static_cast<unsigned char>(c);
  return is_forbidden_host_byte(c) || b < 0x20 || c == '%' || b == 0x7F;
}

// A decimal, 0x-hexadecimal or 0-octal IPv4 part; none when it is not one;
// values above 32 bits saturate so that the range checks fail.
std::optional<std::uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    radix = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    radix = 8;
    part.remove_prefix(1);
  }
  std::uint64_t value = 0;
  for (const char c : part) {
    const int digit = url_hex_digit(c);
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = std::min<std::uint64_t>(value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit),
                                    std::uint64_t{1} << 40);
  }
  return value;
}

std::vector<std::string_view> split_at(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool ends_in_number(std::string_view host) {
  std::vector<std::string_view> parts = split_at(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view host) {
  std::vector<std::string_view> parts = split_at(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    std::optional<std::uint64_t> n = ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::size_t n = numbers.size();
  if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - n)))) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < n; ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF, (address >> 8) & 0xFF,
                     address & 0xFF);
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// UTS #46 ToASCII without hyphen or length checks, as the URL Standard asks.
std::optional<std::string> domain_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UIDNA, IdnaCloser> idna(uidna_openUTS46(
      UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
      &status));
  if (U_FAILURE(status)) return std::nullopt;
  std::string out(domain.size() * 4 + 64, '\0');
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  const int32_t length = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                                out.data(), static_cast<int32_t>(out.size()), &info, &status);
  if (U_FAILURE(status)) return std::nullopt;
  constexpr std::uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                     UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                     UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if ((info.errors & ~kIgnored) != 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(length));
  if (out.empty()) return std::nullopt;
  return out;
}

std::optional<std::string> parse_ipv6(std::string_view inside) {
  // Only the characters of an IPv6 address; such a host is never trusted,
  // so its exact compressed form does not matter here.
  if (inside.empty() || inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos ||
      inside.find(':') == std::string_view::npos) {
    return std::nullopt;
  }
  std::string out = "[";
  for (const char c : inside) out += url_lower(c);
  return out + "]";
}

std::optional<std::string> parse_special_host(std::string_view text) {
  if (text.starts_with('[')) {
    if (!text.ends_with(']')) return std::nullopt;
    return parse_ipv6(text.substr(1, text.size() - 2));
  }
  std::optional<std::string> ascii = domain_to_ascii(percent_decode(text));
  if (!ascii) return std::nullopt;
  for (const char c : *ascii) {
    if (is_forbidden_domain_byte(c)) return std::nullopt;
  }
  if (ends_in_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

std::optional<std::string> parse_opaque_host(std::string_view text) {
  for (const char c : text) {
    if (is_forbidden_host_byte(c)) return std::nullopt;
  }
  return percent_encode(text, "");
}

// ---- parts of the address -----------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || s == "%2e" || s == "%2E"; }

bool is_double_dot(std::string_view s) {
  if (s == "..") return true;
  if (s.size() < 4 || s.size() > 6) return false;
  std::string folded;
  for (const char c : s) folded += url_lower(c);
  return folded == ".%2e" || folded == "%2e." || folded == "%2e%2e";
}

// The path after the authority, its leading separator included.
std::vector<std::string> parse_path(std::string_view text, bool special) {
  const auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (!text.empty() && is_separator(text.front())) text.remove_prefix(1);
  std::vector<std::string> segments;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < text.size() && !is_separator(text[end])) ++end;
    const bool last = end == text.size();
    const std::string segment = percent_encode(text.substr(start, end - start), kPathSet);
    if (is_double_dot(segment)) {
      if (!segments.empty()) segments.pop_back();
      if (last) segments.emplace_back();
    } else if (is_single_dot(segment)) {
      if (last) segments.emplace_back();
    } else {
      segments.push_back(segment);
    }
    if (last) return segments;
    start = end + 1;
  }
}

// "user:password@host:port" of an address.
bool parse_authority(std::string_view authority, bool special, WebUrl& url) {
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const std::size_t colon = userinfo.find(':');
    url.username = percent_encode(userinfo.substr(0, colon), kUserinfoSet);
    if (colon != std::string_view::npos) url.password = percent_encode(userinfo.substr(colon + 1), kUserinfoSet);
    authority.remove_prefix(at + 1);
    if (authority.empty()) return false;
  }
  std::size_t colon = std::string_view::npos;
  bool inBrackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') inBrackets = true;
    if (authority[i] == ']') inBrackets = false;
    if (authority[i] == ':' && !inBrackets) {
      colon = i;
      break;
    }
  }
  const std::string_view hostText = authority.substr(0, colon);
  if (colon != std::string_view::npos) {
    const std::string_view portText = authority.substr(colon + 1);
    if (portText.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (!portText.empty()) {
      std::uint32_t port = 0;
      for (const char c : portText) {
        port = port * 10 + static_cast<std::uint32_t>(c - '0');
        if (port > 65535) return false;
      }
      if (default_port(url.scheme) != port) url.port = static_cast<std::uint16_t>(port);
    }
  }
  if (url.scheme == "file") {
    url.host = std::string(hostText);
    return true;
  }
  if (special && hostText.empty()) return false;
  std::optional<std::string> host = hostText.empty() ? std::string() : special ? parse_special_host(hostText)
                                                                               : parse_opaque_host(hostText);
  if (!host) return false;
  url.host = std::move(*host);
  return true;
}

std::string clean_input(std::string_view text) {
  const auto c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!text.empty() && c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (const char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

std::string WebUrl::pathname() const {
  if (opaquePath) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const std::string& segment : path) out += "/" + segment;
  return out;
}

std::optional<WebUrl> parse_absolute_url(std::string_view input) {
  const std::string text = clean_input(input);
  if (text.empty() || !is_url_alpha(text[0])) return std::nullopt;
  WebUrl url;
  std::size_t i = 0;
  while (i < text.size() && (is_url_alpha(text[i]) || is_url_digit(text[i]) || text[i] == '+' || text[i] == '-' ||
                             text[i] == '.')) {
    url.scheme += url_lower(text[i]);
    ++i;
  }
  if (i == text.size() || text[i] != ':') return std::nullopt;
  std::string_view rest = std::string_view(text).substr(i + 1);

  // Fragment and query first: neither holds part of the rest.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = percent_encode(rest.substr(hash + 1), kFragmentSet);
    rest = rest.substr(0, hash);
  }
  const bool special = is_special(url.scheme);
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    url.query = percent_encode(rest.substr(question + 1), special ? kSpecialQuerySet : kQuerySet);
    rest = rest.substr(0, question);
  }

  const auto is_separator = [special](char c) { return c == '/' || (special && c == '\\'); };
  if (special) {
    while (!rest.empty() && is_separator(rest.front())) rest.remove_prefix(1);
  } else if (rest.starts_with("//")) {
    rest.remove_prefix(2);
  } else {
    if (rest.starts_with('/')) {
      url.path = parse_path(rest, false);
    } else {
      url.opaquePath = true;
      url.path.push_back(percent_encode(rest, ""));
    }
    return url;
  }
  std::size_t authorityEnd = 0;
  while (authorityEnd < rest.size() && !is_separator(rest[authorityEnd])) ++authorityEnd;
  if (!parse_authority(rest.substr(0, authorityEnd), special, url)) return std::nullopt;
  const std::string_view pathText = rest.substr(authorityEnd);
  if (special || !pathText.empty()) url.path = parse_path(pathText, special);
  return url;
}

}  // namespace quill::ui_lib::updates
