#include "platform/sid.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

#include "platform/error.h"
#include "platform/status.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

std::uint32_t ReadLittleEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

void WriteLittleEndian32(std::uint8_t* p, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Parses `digits` in the given base (10 or 16) up to `max`; nothing for an
// empty part, a foreign character or a value above `max`.
std::optional<std::uint64_t> ParseNumber(std::u16string_view digits, unsigned base, std::uint64_t max) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char16_t c : digits) {
    unsigned digit;
    if (c >= u'0' && c <= u'9') {
      digit = c - u'0';
    } else if (base == 16 && c >= u'a' && c <= u'f') {
      digit = c - u'a' + 10;
    } else if (base == 16 && c >= u'A' && c <= u'F') {
      digit = c - u'A' + 10;
    } else {
      return std::nullopt;
    }
    if (value > (max - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

// Decimal below 2^32, or "0x"/"0X" and hex digits up to 2^48 - 1.
std::optional<std::uint64_t> ParseAuthority(std::u16string_view part) {
  if (part.size() > 2 && part[0] == u'0' && (part[1] == u'x' || part[1] == u'X')) {
    return ParseNumber(part.substr(2), 16, SID_MAX_IDENTIFIER_AUTHORITY);
  }
  return ParseNumber(part, 10, 0xFFFF'FFFFu);
}

// Splits at '-' into at most `limit` parts; nothing when there are more.
std::optional<std::vector<std::u16string_view>> SplitParts(std::u16string_view text, std::size_t limit) {
  std::vector<std::u16string_view> parts;
  while (true) {
    if (parts.size() == limit) return std::nullopt;
    std::size_t dash = text.find(u'-');
    parts.push_back(text.substr(0, dash));
    if (dash == std::u16string_view::npos) return parts;
    text.remove_prefix(dash + 1);
  }
}

}  // namespace

bool SidView::IsValid() const {
  return Revision() == SID_REVISION && SubAuthorityCount() <= SID_MAX_SUB_AUTHORITIES;
}

std::uint64_t SidView::IdentifierAuthority() const {
  std::uint64_t value = 0;
  for (int i = 2; i < 8; ++i) value = value << 8 | bytes_[i];
  return value;
}

std::uint32_t SidView::SubAuthority(std::size_t index) const {
  return ReadLittleEndian32(bytes_ + SID_HEADER_SIZE + 4 * index);
}

bool operator==(SidView a, SidView b) {
  return a.Length() == b.Length() && std::memcmp(a.data(), b.data(), a.Length()) == 0;
}

Sid Sid::Make(std::uint64_t identifierAuthority, std::span<const std::uint32_t> subAuthorities) {
  if (identifierAuthority > SID_MAX_IDENTIFIER_AUTHORITY) {
    ThrowWin32(ERROR_INVALID_PARAMETER, u"The SID identifier authority exceeds 48 bits.");
  }
  if (subAuthorities.size() > SID_MAX_SUB_AUTHORITIES) {
    ThrowWin32(ERROR_INVALID_PARAMETER, u"A SID has at most 15 sub-authorities.");
  }
  Sid sid;
  sid.bytes_[0] = SID_REVISION;
  sid.bytes_[1] = static_cast<std::uint8_t>(subAuthorities.size());
  for (int i = 0; i < 6; ++i) {
    sid.bytes_[7 - i] = static_cast<std::uint8_t>(identifierAuthority >> (8 * i));
  }
  for (std::size_t i = 0; i < subAuthorities.size(); ++i) {
    WriteLittleEndian32(sid.bytes_.data() + SID_HEADER_SIZE + 4 * i, subAuthorities[i]);
  }
  return sid;
}

Sid Sid::Make(std::uint64_t identifierAuthority, std::initializer_list<std::uint32_t> subAuthorities) {
  return Make(identifierAuthority, std::span<const std::uint32_t>(subAuthorities.begin(), subAuthorities.size()));
}

std::optional<Sid> Sid::FromBinary(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < SID_HEADER_SIZE) return std::nullopt;
  SidView view(bytes.data());
  if (!view.IsValid() || view.Length() != bytes.size()) return std::nullopt;
  return FromView(view);
}

std::optional<Sid> Sid::FromView(SidView view) {
  if (!view.IsValid()) return std::nullopt;
  Sid sid;
  std::copy_n(view.data(), view.Length(), sid.bytes_.begin());
  return sid;
}

std::optional<Sid> Sid::FromText(std::u16string_view text) {
  // "S", revision, authority and up to 15 sub-authorities.
  auto parts = SplitParts(text, 3 + SID_MAX_SUB_AUTHORITIES);
  if (!parts || parts->size() < 3) return std::nullopt;
  if ((*parts)[0] != u"S" && (*parts)[0] != u"s") return std::nullopt;
  if (ParseNumber((*parts)[1], 10, 0xFF) != SID_REVISION) return std::nullopt;
  auto authority = ParseAuthority((*parts)[2]);
  if (!authority) return std::nullopt;
  std::vector<std::uint32_t> subAuthorities;
  for (std::size_t i = 3; i < parts->size(); ++i) {
    auto value = ParseNumber((*parts)[i], 10, 0xFFFF'FFFFu);
    if (!value) return std::nullopt;
    subAuthorities.push_back(static_cast<std::uint32_t>(*value));
  }
  return Make(*authority, subAuthorities);
}

std::u16string Sid::ToText() const {
  SidView view = View();
  std::uint64_t authority = view.IdentifierAuthority();
  std::string text = authority <= 0xFFFF'FFFFu ? fmt::format("S-1-{}", authority)
                                               : fmt::format("S-1-0x{:012X}", authority);
  for (std::size_t i = 0; i < view.SubAuthorityCount(); ++i) {
    fmt::format_to(std::back_inserter(text), "-{}", view.SubAuthority(i));
  }
  return Utf8ToUtf16(text);
}

std::optional<std::u16string> SidToText(SidView sid) {
  auto owned = Sid::FromView(sid);
  if (!owned) return std::nullopt;
  return owned->ToText();
}

const Sid& EveryoneSid() {
  static const Sid sid = Sid::Make(SECURITY_WORLD_SID_AUTHORITY, {0});
  return sid;
}

const Sid& AuthenticatedUsersSid() {
  static const Sid sid = Sid::Make(SECURITY_NT_AUTHORITY, {11});
  return sid;
}

const Sid& LocalSystemSid() {
  static const Sid sid = Sid::Make(SECURITY_NT_AUTHORITY, {18});
  return sid;
}

const Sid& LocalServiceSid() {
  static const Sid sid = Sid::Make(SECURITY_NT_AUTHORITY, {19});
  return sid;
}

const Sid& NetworkServiceSid() {
  static const Sid sid = Sid::Make(SECURITY_NT_AUTHORITY, {20});
  return sid;
}

const Sid& BuiltinAdministratorsSid() {
  static const Sid sid = Sid::Make(SECURITY_NT_AUTHORITY, {32, 544});
  return sid;
}

const Sid& BuiltinUsersSid() {
  static const Sid sid = Sid::Make(SECURITY_NT_AUTHORITY, {32, 545});
  return sid;
}

const Sid& AllServicesSid() {
  static const Sid sid = Sid::Make(SECURITY_NT_AUTHORITY, {SECURITY_SERVICE_ID_BASE_RID, 0});
  return sid;
}

Sid DeriveServiceSid(std::u16string_view serviceName) {
  if (serviceName.empty()) ThrowWin32(ERROR_INVALID_PARAMETER, u"The service name is empty.");
  std::u16string upper = ToUpper(serviceName);
  std::vector<std::uint8_t> utf16le;
  utf16le.reserve(upper.size() * 2);
  for (char16_t unit : upper) {
    utf16le.push_back(static_cast<std::uint8_t>(unit & 0xFF));
    utf16le.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  std::uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int digestSize = 0;
  if (EVP_Digest(utf16le.data(), utf16le.size(), digest, &digestSize, EVP_sha1(), nullptr) != 1 ||
      digestSize != 20) {
    ThrowHresult(E_FAIL, u"SHA-1 of the service name failed.");
  }
  std::array<std::uint32_t, SECURITY_SERVICE_ID_RID_COUNT> subAuthorities{SECURITY_SERVICE_ID_BASE_RID};
  for (std::size_t i = 0; i < 5; ++i) subAuthorities[i + 1] = ReadLittleEndian32(digest + 4 * i);
  return Sid::Make(SECURITY_NT_AUTHORITY, subAuthorities);
}

}  // namespace quill::platform
