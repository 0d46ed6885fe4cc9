// The access information of a token (the TokenAccessInformation class) as the
// platform returns it: one buffer that holds the record, its SID lists and the
// SIDs they point to, each SID in binary form (platform/sid.h). A builder
// lays such buffers out for the simulated machine and for tests, including
// broken ones.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "platform/sid.h"

namespace quill::platform {

inline constexpr std::uint32_t SE_GROUP_MANDATORY = 0x00000001;
inline constexpr std::uint32_t SE_GROUP_ENABLED_BY_DEFAULT = 0x00000002;
inline constexpr std::uint32_t SE_GROUP_ENABLED = 0x00000004;

// SID_AND_ATTRIBUTES.
struct SidAndAttributes {
  const std::uint8_t* sid;  // a SID in binary form; null only in a broken record
  std::uint32_t attributes;
};

inline constexpr std::size_t SID_HASH_SIZE = 32;
using SidHashEntry = std::uintptr_t;

// SID_AND_ATTRIBUTES_HASH: a SID list and the platform's lookup hash over it.
struct SidAndAttributesHash {
  std::uint32_t sidCount;
  const SidAndAttributes* sidAttr;  // sidCount entries; null when the list is empty
  SidHashEntry hash[SID_HASH_SIZE];
};

// The members of TOKEN_ACCESS_INFORMATION that the system reads.
struct TokenAccessInformation {
  const SidAndAttributesHash* sidHash;            // the token's groups
  const SidAndAttributesHash* restrictedSidHash;  // restricting SIDs; empty when unrestricted
  const std::uint8_t* packageSid;                 // app-container package; null outside one
};

// One laid-out record in a buffer of its own. Move-only: the record points
// into its buffer, which moves with it; a moved-from record holds nothing.
class TokenAccessRecord {
 public:
  TokenAccessRecord(TokenAccessRecord&&) noexcept = default;
  TokenAccessRecord& operator=(TokenAccessRecord&&) noexcept = default;
  TokenAccessRecord(const TokenAccessRecord&) = delete;
  TokenAccessRecord& operator=(const TokenAccessRecord&) = delete;

  // Valid as long as this object lives.
  const TokenAccessInformation* get() const {
    return reinterpret_cast<const TokenAccessInformation*>(buffer_.get());
  }
  std::size_t size() const { return size_; }

 private:
  friend class TokenAccessInformationBuilder;
  TokenAccessRecord(std::unique_ptr<std::byte[]> buffer, std::size_t size)
      : buffer_(std::move(buffer)), size_(size) {}

  std::unique_ptr<std::byte[]> buffer_;
  std::size_t size_ = 0;
};

enum class TokenSidList { Groups, Restricted };

// Collects the contents of a record, then lays it out. Both lists start
// present and empty; there is no package SID until one is set.
class TokenAccessInformationBuilder {
 public:
  static constexpr std::uint32_t kDefaultGroupAttributes =
      SE_GROUP_MANDATORY | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_ENABLED;

  TokenAccessInformationBuilder& Add(TokenSidList list, const Sid& sid,
                                     std::uint32_t attributes = kDefaultGroupAttributes);
  // Appends SID bytes as given, unchecked (revision 2, 16 sub-authorities,
  // ...). The copy in the record is zero-padded to the length its header
  // states, so readers stay inside the buffer. Throws
  // HresultError(ERROR_INVALID_PARAMETER) for fewer than 2 bytes.
  TokenAccessInformationBuilder& AddRaw(TokenSidList list, std::span<const std::uint8_t> sid,
                                        std::uint32_t attributes = kDefaultGroupAttributes);
  // Appends an entry whose SID pointer is null.
  TokenAccessInformationBuilder& AddNull(TokenSidList list);
  // The record's pointer to the list is null.
  TokenAccessInformationBuilder& OmitList(TokenSidList list);
  // The list keeps its count but its array pointer is null.
  TokenAccessInformationBuilder& OmitArray(TokenSidList list);

  TokenAccessInformationBuilder& SetPackage(const Sid& sid);
  // Unchecked, padded like AddRaw.
  TokenAccessInformationBuilder& SetPackageRaw(std::span<const std::uint8_t> sid);

  // Bytes that WriteTo needs.
  std::size_t RequiredSize() const;
  // Lays the record out at the start of `buffer`, which must be aligned for
  // pointers; returns it. The record points into `buffer` and is valid while
  // the buffer is. Throws HresultError(ERROR_INSUFFICIENT_BUFFER) when the
  // buffer is smaller than RequiredSize(), ERROR_INVALID_PARAMETER when it
  // is misaligned.
  const TokenAccessInformation* WriteTo(std::span<std::byte> buffer) const;
  // A record in a buffer of its own.
  TokenAccessRecord Build() const;

 private:
  struct Entry {
    std::optional<std::vector<std::uint8_t>> sid;  // padded; nothing for a null pointer
    std::uint32_t attributes;
  };
  struct ListContents {
    std::vector<Entry> entries;
    bool omitted = false;
    bool arrayOmitted = false;
  };

  ListContents& Contents(TokenSidList list) { return lists_[static_cast<int>(list)]; }
  // Places every part from `base` on and returns the size used; with a null
  // base it only measures.
  std::size_t LayOut(std::byte* base) const;

  ListContents lists_[2];
  std::optional<std::vector<std::uint8_t>> package_;
};

}  // namespace quill::platform
