#include "firewall/tests/ask_batch_builder.h"

#include <cstring>

namespace quill::testing {

namespace {

void Append(Bytes& bytes, const Bytes& more) { bytes.insert(bytes.end(), more.begin(), more.end()); }

void Pad4(Bytes& bytes) {
  while (bytes.size() % 4 != 0) bytes.push_back(0);
}

Bytes MakeSid(std::uint8_t authority, std::initializer_list<std::uint32_t> subAuthorities) {
  Bytes sid{1, static_cast<std::uint8_t>(subAuthorities.size()), 0, 0, 0, 0, 0, authority};
  for (std::uint32_t sub : subAuthorities) {
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<std::uint8_t>(sub >> (8 * i)));
  }
  return sid;
}

}  // namespace

Bytes EncodeAskRecord(const AskRecordSpec& spec) {
  Bytes record(112, 0);
  PutU64(record, 8, spec.requestId);
  PutU32(record, 16, spec.direction);
  PutU32(record, 20, spec.protocol);
  PutU32(record, 24, spec.ipVersion);
  PutU32(record, 28, spec.localPort);
  PutU32(record, 32, spec.remotePort);
  std::memcpy(record.data() + 36, spec.localAddress.data(), 16);
  std::memcpy(record.data() + 52, spec.remoteAddress.data(), 16);
  PutU32(record, 68, spec.processId);
  if (!spec.imagePath.empty()) {
    const std::uint32_t length = static_cast<std::uint32_t>((spec.imagePath.size() + 1) * 2);
    PutU32(record, 72, 112);
    PutU32(record, 76, length);
    for (char16_t unit : spec.imagePath) {
      record.push_back(static_cast<std::uint8_t>(unit));
      record.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
    record.push_back(0);
    record.push_back(0);
    Pad4(record);
  }
  if (!spec.userSid.empty()) {
    PutU32(record, 80, static_cast<std::uint32_t>(record.size()));
    PutU32(record, 84, static_cast<std::uint32_t>(spec.userSid.size()));
    Append(record, spec.userSid);
  }
  PutU32(record, 88, spec.identityKind);
  if (!spec.packageSid.empty()) {
    PutU32(record, 92, static_cast<std::uint32_t>(record.size()));
    PutU32(record, 96, static_cast<std::uint32_t>(spec.packageSid.size()));
    Append(record, spec.packageSid);
  }
  Pad4(record);
  if (!spec.serviceSids.empty()) {
    PutU32(record, 100, static_cast<std::uint32_t>(record.size()));
    for (const Bytes& sid : spec.serviceSids) {
      const std::size_t at = record.size();
      record.resize(at + 4);
      PutU32(record, at, static_cast<std::uint32_t>(sid.size()));
      Append(record, sid);
      Pad4(record);
    }
  }
  PutU32(record, 104, spec.serviceSidCount.value_or(static_cast<std::uint32_t>(spec.serviceSids.size())));
  PutU32(record, 0, spec.size.value_or(static_cast<std::uint32_t>(record.size())));
  return record;
}

Bytes EncodeAskBatch(const std::vector<Bytes>& records, std::optional<std::uint32_t> count,
                     std::optional<std::uint32_t> totalSize) {
  Bytes batch(8, 0);
  for (const Bytes& record : records) Append(batch, record);
  PutU32(batch, 0, totalSize.value_or(static_cast<std::uint32_t>(batch.size())));
  PutU32(batch, 4, count.value_or(static_cast<std::uint32_t>(records.size())));
  return batch;
}

Bytes UserSid(std::uint32_t rid) { return MakeSid(5, {21, 1000, 1000, 1000, rid}); }
Bytes ServiceSid(std::uint32_t first) { return MakeSid(5, {80, first, 1, 2, 3, 4}); }
Bytes PackageSid(std::uint32_t first) { return MakeSid(15, {2, first, 1, 2, 3, 4, 5, 6}); }

}  // namespace quill::testing
