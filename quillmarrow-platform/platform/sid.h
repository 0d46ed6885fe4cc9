// Security identifiers (SIDs): the platform's binary layout and text form,
// the well-known SIDs the system uses, and the per-service SID of
// "NT SERVICE\<name>".
//
// Binary layout: revision (1 byte), sub-authority count (1 byte), identifier
// authority (6 bytes, big-endian), then `count` sub-authorities (32-bit,
// little-endian). A SID carries no length of its own: it is 8 + 4 * count bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quill::platform {

inline constexpr std::uint8_t SID_REVISION = 1;
inline constexpr std::size_t SID_MAX_SUB_AUTHORITIES = 15;
inline constexpr std::size_t SID_HEADER_SIZE = 8;
inline constexpr std::size_t SECURITY_MAX_SID_SIZE = SID_HEADER_SIZE + 4 * SID_MAX_SUB_AUTHORITIES;
inline constexpr std::uint64_t SID_MAX_IDENTIFIER_AUTHORITY = 0xFFFF'FFFF'FFFFull;

inline constexpr std::uint64_t SECURITY_WORLD_SID_AUTHORITY = 1;
inline constexpr std::uint64_t SECURITY_NT_AUTHORITY = 5;
inline constexpr std::uint32_t SECURITY_SERVICE_ID_BASE_RID = 80;
// Sub-authorities of a per-service SID: the base RID and five hash words.
inline constexpr std::size_t SECURITY_SERVICE_ID_RID_COUNT = 6;

// A SID in binary form at a pointer, as SIDs sit in the platform's buffers.
// Does not own the bytes; they must outlive the view. The two header bytes
// must be readable; the accessors past the header need a valid SID whose
// Length() bytes are readable.
class SidView {
 public:
  explicit SidView(const std::uint8_t* bytes) : bytes_(bytes) {}

  std::uint8_t Revision() const { return bytes_[0]; }
  std::uint8_t SubAuthorityCount() const { return bytes_[1]; }
  // Revision 1 and at most 15 sub-authorities (IsValidSid).
  bool IsValid() const;
  // 8 + 4 * SubAuthorityCount() (GetLengthSid).
  std::size_t Length() const { return SID_HEADER_SIZE + 4 * std::size_t{SubAuthorityCount()}; }

  // Valid SIDs only.
  std::uint64_t IdentifierAuthority() const;
  std::uint32_t SubAuthority(std::size_t index) const;  // index < SubAuthorityCount()
  std::span<const std::uint8_t> Bytes() const { return {bytes_, Length()}; }
  const std::uint8_t* data() const { return bytes_; }

 private:
  const std::uint8_t* bytes_;
};

// Byte-for-byte equality over the whole length of two valid SIDs (EqualSid).
bool operator==(SidView a, SidView b);

// An owned, always valid SID. Cheap to copy (fixed storage, no allocation).
class Sid {
 public:
  // Throws HresultError(ERROR_INVALID_PARAMETER) for an authority above
  // 2^48 - 1 or more than 15 sub-authorities.
  static Sid Make(std::uint64_t identifierAuthority, std::span<const std::uint32_t> subAuthorities);
  static Sid Make(std::uint64_t identifierAuthority, std::initializer_list<std::uint32_t> subAuthorities);

  // Exactly one valid SID in binary form: revision 1, at most 15
  // sub-authorities and a size of exactly 8 + 4 * count. Nothing otherwise.
  static std::optional<Sid> FromBinary(std::span<const std::uint8_t> bytes);
  // A copy of a valid SID; nothing when the view does not hold one.
  static std::optional<Sid> FromView(SidView view);

  // "S-1-<authority>(-<sub-authority>)*" (ConvertStringSidToSid): "S" or "s",
  // revision 1, the authority in decimal below 2^32 or as "0x" and hex
  // digits up to 2^48 - 1, then 0 to 15 decimal sub-authorities below 2^32.
  // No signs, spaces or empty parts. Nothing for any other text.
  static std::optional<Sid> FromText(std::u16string_view text);

  // The platform's text form (ConvertSidToStringSid): the authority in
  // decimal below 2^32, else "0x" and 12 upper-case hex digits.
  std::u16string ToText() const;

  SidView View() const { return SidView(bytes_.data()); }
  std::span<const std::uint8_t> Bytes() const { return View().Bytes(); }
  std::uint8_t SubAuthorityCount() const { return bytes_[1]; }
  std::uint64_t IdentifierAuthority() const { return View().IdentifierAuthority(); }
  std::uint32_t SubAuthority(std::size_t index) const { return View().SubAuthority(index); }

  friend bool operator==(const Sid& a, const Sid& b) { return a.View() == b.View(); }

 private:
  Sid() = default;
  std::array<std::uint8_t, SECURITY_MAX_SID_SIZE> bytes_{};
};

// The text form of a valid SID in binary form; nothing for an invalid one.
std::optional<std::u16string> SidToText(SidView sid);

// Well-known SIDs.
const Sid& EveryoneSid();               // S-1-1-0
const Sid& AuthenticatedUsersSid();     // S-1-5-11
const Sid& LocalSystemSid();            // S-1-5-18
const Sid& LocalServiceSid();           // S-1-5-19
const Sid& NetworkServiceSid();         // S-1-5-20
const Sid& BuiltinAdministratorsSid();  // S-1-5-32-544
const Sid& BuiltinUsersSid();           // S-1-5-32-545
const Sid& AllServicesSid();            // S-1-5-80-0

// The SID of "NT SERVICE\<serviceName>" as the platform derives it: SHA-1 of
// the upper-cased name (ToUpper) in UTF-16LE, the 20 bytes read as five
// little-endian sub-authorities after S-1-5-80. Throws
// HresultError(ERROR_INVALID_PARAMETER) for an empty name.
Sid DeriveServiceSid(std::u16string_view serviceName);

}  // namespace quill::platform
