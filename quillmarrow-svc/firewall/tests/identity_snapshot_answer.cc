#include "firewall/tests/identity_snapshot_answer.h"

#include <algorithm>
#include <cstring>

#include "common/tests/le_bytes.h"
#include "quilldrv/control_interface.h"

namespace quill::testing {
namespace {

// A name table entry: u16 count of UTF-16 units, then the units.
void AppendName(Bytes& bytes, const std::u16string& name) {
  const auto units = static_cast<std::uint16_t>(name.size());
  bytes.push_back(static_cast<std::uint8_t>(units));
  bytes.push_back(static_cast<std::uint8_t>(units >> 8));
  for (const char16_t unit : name) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
}

}  // namespace

ScriptedAnswer IdentitySnapshotAnswer(const ScriptedCall& call, std::span<const std::u16string> devicePaths) {
  QUILL_NODE_QUERY query{};
  std::memcpy(&query, call.input.data(), std::min(call.input.size(), sizeof query));
  QUILL_NODE_SNAPSHOT header{};
  header.identityCount = static_cast<std::uint32_t>(devicePaths.size());
  header.identitiesOffset = sizeof header;
  header.nameCount = header.identityCount;
  header.namesOffset = header.identitiesOffset + header.identityCount * sizeof(QUILL_NODE_IDENTITY);
  Bytes bytes(header.namesOffset);
  for (std::uint32_t i = 0; i < header.identityCount; ++i) {
    QUILL_NODE_IDENTITY identity{};
    identity.appId = i + 1;
    identity.nameIndex = i;
    std::memcpy(bytes.data() + header.identitiesOffset + i * sizeof identity, &identity, sizeof identity);
  }
  for (std::uint32_t i = query.knownNameCount; i < header.nameCount; ++i) AppendName(bytes, devicePaths[i]);
  header.namesLength = static_cast<std::uint32_t>(bytes.size() - header.namesOffset);
  if (header.namesLength == 0) header.namesOffset = 0;
  header.totalSize = static_cast<std::uint32_t>(bytes.size());
  std::memcpy(bytes.data(), &header, sizeof header);
  if (bytes.size() > call.outputLength) {
    return ScriptedAnswer{platform::STATUS_BUFFER_TOO_SMALL, 4, U32Bytes(header.totalSize)};
  }
  return ScriptedAnswer{platform::STATUS_SUCCESS, header.totalSize, bytes};
}

}  // namespace quill::testing
