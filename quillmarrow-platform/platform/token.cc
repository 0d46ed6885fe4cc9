#include "platform/token.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/error.h"
#include "platform/status.h"

namespace quill::platform {

// Buffer layout, as the platform fills it: the record, the list headers, the
// SID_AND_ATTRIBUTES arrays, then the SIDs, each on a 4-byte boundary.

namespace {

std::size_t AlignUp(std::size_t offset, std::size_t alignment) {
  return (offset + alignment - 1) / alignment * alignment;
}

std::vector<std::uint8_t> PaddedSid(std::span<const std::uint8_t> sid) {
  if (sid.size() < 2) ThrowWin32(ERROR_INVALID_PARAMETER, u"A SID needs at least its two header bytes.");
  std::size_t stated = SID_HEADER_SIZE + 4 * std::size_t{sid[1]};
  std::vector<std::uint8_t> copy(sid.begin(), sid.end());
  if (copy.size() < stated) copy.resize(stated, 0);
  return copy;
}

// The platform's lookup hash: the i-th SID sets bit i in the two entries
// picked by the low and the high nibble of the lowest byte of its last
// sub-authority. SIDs past the width of an entry are not hashed.
void AddToHash(SidHashEntry (&hash)[SID_HASH_SIZE], std::size_t index, const std::vector<std::uint8_t>& sid) {
  if (index >= sizeof(SidHashEntry) * 8 || sid[1] == 0) return;
  std::uint8_t byte = sid[SID_HEADER_SIZE + 4 * (std::size_t{sid[1]} - 1)];
  SidHashEntry bit = SidHashEntry{1} << index;
  hash[byte & 0xF] |= bit;
  hash[16 + (byte >> 4)] |= bit;
}

}  // namespace

TokenAccessInformationBuilder& TokenAccessInformationBuilder::Add(TokenSidList list, const Sid& sid,
                                                                  std::uint32_t attributes) {
  return AddRaw(list, sid.Bytes(), attributes);
}

TokenAccessInformationBuilder& TokenAccessInformationBuilder::AddRaw(TokenSidList list,
                                                                     std::span<const std::uint8_t> sid,
                                                                     std::uint32_t attributes) {
  Contents(list).entries.push_back({PaddedSid(sid), attributes});
  return *this;
}

TokenAccessInformationBuilder& TokenAccessInformationBuilder::AddNull(TokenSidList list) {
  Contents(list).entries.push_back({std::nullopt, 0});
  return *this;
}

TokenAccessInformationBuilder& TokenAccessInformationBuilder::OmitList(TokenSidList list) {
  Contents(list).omitted = true;
  return *this;
}

TokenAccessInformationBuilder& TokenAccessInformationBuilder::OmitArray(TokenSidList list) {
  Contents(list).arrayOmitted = true;
  return *this;
}

TokenAccessInformationBuilder& TokenAccessInformationBuilder::SetPackage(const Sid& sid) {
  return SetPackageRaw(sid.Bytes());
}

TokenAccessInformationBuilder& TokenAccessInformationBuilder::SetPackageRaw(std::span<const std::uint8_t> sid) {
  package_ = PaddedSid(sid);
  return *this;
}

std::size_t TokenAccessInformationBuilder::LayOut(std::byte* base) const {
  std::size_t offset = sizeof(TokenAccessInformation);
  const auto place = [&](std::size_t size, std::size_t alignment) {
    offset = AlignUp(offset, alignment);
    std::byte* at = base ? base + offset : nullptr;
    offset += size;
    return at;
  };
  const auto placeSid = [&](const std::vector<std::uint8_t>& sid) -> const std::uint8_t* {
    std::byte* at = place(sid.size(), 4);
    if (!at) return nullptr;
    std::memcpy(at, sid.data(), sid.size());
    return reinterpret_cast<const std::uint8_t*>(at);
  };

  SidAndAttributesHash* headers[2] = {};
  for (int l = 0; l < 2; ++l) {
    if (lists_[l].omitted) continue;
    std::byte* at = place(sizeof(SidAndAttributesHash), alignof(SidAndAttributesHash));
    if (at) headers[l] = new (at) SidAndAttributesHash{static_cast<std::uint32_t>(lists_[l].entries.size()), nullptr, {}};
  }
  SidAndAttributes* arrays[2] = {};
  for (int l = 0; l < 2; ++l) {
    const ListContents& list = lists_[l];
    if (list.omitted || list.arrayOmitted || list.entries.empty()) continue;
    std::byte* at = place(list.entries.size() * sizeof(SidAndAttributes), alignof(SidAndAttributes));
    if (!at) continue;
    arrays[l] = reinterpret_cast<SidAndAttributes*>(at);
    for (std::size_t i = 0; i < list.entries.size(); ++i) new (arrays[l] + i) SidAndAttributes{};
  }
  for (int l = 0; l < 2; ++l) {
    const ListContents& list = lists_[l];
    if (list.omitted || list.arrayOmitted) continue;
    for (std::size_t i = 0; i < list.entries.size(); ++i) {
      const Entry& entry = list.entries[i];
      const std::uint8_t* sid = entry.sid ? placeSid(*entry.sid) : nullptr;
      if (!base) continue;
      arrays[l][i] = {sid, entry.attributes};
      if (entry.sid) AddToHash(headers[l]->hash, i, *entry.sid);
    }
    if (arrays[l]) headers[l]->sidAttr = arrays[l];
  }
  const std::uint8_t* package = package_ ? placeSid(*package_) : nullptr;
  if (base) new (base) TokenAccessInformation{headers[0], headers[1], package};
  return offset;
}

std::size_t TokenAccessInformationBuilder::RequiredSize() const { return LayOut(nullptr); }

const TokenAccessInformation* TokenAccessInformationBuilder::WriteTo(std::span<std::byte> buffer) const {
  if (buffer.size() < RequiredSize()) {
    ThrowWin32(ERROR_INSUFFICIENT_BUFFER, u"The buffer is too small for the token access information.");
  }
  if (reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(SidAndAttributesHash) != 0) {
    ThrowWin32(ERROR_INVALID_PARAMETER, u"The token access information buffer is misaligned.");
  }
  std::fill(buffer.begin(), buffer.end(), std::byte{0});
  LayOut(buffer.data());
  return reinterpret_cast<const TokenAccessInformation*>(buffer.data());
}

TokenAccessRecord TokenAccessInformationBuilder::Build() const {
  std::size_t size = RequiredSize();
  auto buffer = std::make_unique<std::byte[]>(size);
  WriteTo({buffer.get(), size});
  return TokenAccessRecord(std::move(buffer), size);
}

}  // namespace quill::platform
