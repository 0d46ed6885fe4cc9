// Ask batches laid out byte by byte from the driver's record tables (not
// from the shared header), for the parser's tests.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/tests/le_bytes.h"

namespace quill::testing {

struct AskRecordSpec {
  std::uint64_t requestId = 1;
  std::uint32_t direction = 1;
  std::uint32_t protocol = 6;
  std::uint32_t ipVersion = 4;
  std::uint32_t localPort = 50000;
  std::uint32_t remotePort = 443;
  std::array<std::uint8_t, 16> localAddress{192, 168, 1, 20};
  std::array<std::uint8_t, 16> remoteAddress{93, 184, 216, 34};
  std::uint32_t processId = 1234;
  std::u16string imagePath = u"\\Device\\HarddiskVolume3\\Windows\\app.exe";  // written with a NUL
  Bytes userSid;
  std::uint32_t identityKind = 0;
  Bytes packageSid;
  std::vector<Bytes> serviceSids;
  std::optional<std::uint32_t> serviceSidCount;  // default: serviceSids.size()
  std::optional<std::uint32_t> size;             // default: the real size
};

Bytes EncodeAskRecord(const AskRecordSpec& spec);

// {totalSize, count} and the records; either field may be overridden.
Bytes EncodeAskBatch(const std::vector<Bytes>& records, std::optional<std::uint32_t> count = std::nullopt,
                     std::optional<std::uint32_t> totalSize = std::nullopt);

// Binary SIDs: S-1-5-21-1000-1000-1000-<rid>, a service SID S-1-5-80-<n>-1-2-3-4,
// and an app-container package SID S-1-15-2-<n>-1-2-3-4-5-6.
Bytes UserSid(std::uint32_t rid);
Bytes ServiceSid(std::uint32_t first);
Bytes PackageSid(std::uint32_t first);

}  // namespace quill::testing
