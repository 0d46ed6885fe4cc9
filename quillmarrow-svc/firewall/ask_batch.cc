#include "firewall/ask_batch.h"

#include <cstring>

#include "common/dos_device_path.h"
#include "firewall/sid_bytes.h"
#include "platform/error.h"
#include "platform/ip_address_text.h"
#include "quilldrv/control_interface.h"

namespace quill {

namespace {

constexpr std::uint32_t kFixed = QUILL_ASK_REQUEST_FIXED_SIZE;

std::uint32_t U32(std::span<const std::uint8_t> data, std::size_t offset) {
  std::uint32_t value;
  std::memcpy(&value, data.data() + offset, sizeof(value));
  return value;
}

// Whether [offset, offset + length) lies inside a record of `size` bytes and
// past its fixed part.
bool InVariableArea(std::uint64_t offset, std::uint64_t length, std::size_t size) {
  return offset >= kFixed && length != 0 && offset + length <= size;
}

std::u16string AddressText(std::uint32_t ipVersion, const std::uint8_t (&address)[16]) {
  if (ipVersion == 4) return platform::Ipv4AddressToString(std::span<const std::uint8_t, 4>(address, 4));
  if (ipVersion == 6) return platform::Ipv6AddressToString(address);
  return {};
}

std::u16string ImagePath(const QUILL_ASK_REQUEST& fixed, std::span<const std::uint8_t> record) {
  const std::uint32_t offset = fixed.imagePathOffset;
  const std::uint32_t length = fixed.imagePathLength;
  if (!InVariableArea(offset, length, record.size()) || offset % 2 != 0 || length % 2 != 0) return {};
  std::u16string path(length / 2, u'\0');
  std::memcpy(path.data(), record.data() + offset, length);
  while (!path.empty() && path.back() == u'\0') path.pop_back();
  return NtPathToDosPath(path);
}

std::u16string SidAt(std::uint32_t offset, std::uint32_t length, std::span<const std::uint8_t> record) {
  if (!InVariableArea(offset, length, record.size())) return {};
  return SidBytesToString(record.subspan(offset, length));
}

// Entries of {u32 length n, n SID bytes}, each starting at a 4-byte boundary.
std::vector<std::u16string> ServiceSids(const QUILL_ASK_REQUEST& fixed, std::span<const std::uint8_t> record) {
  std::vector<std::u16string> sids;
  const std::uint64_t start = fixed.serviceSidsOffset;
  if (start < kFixed || start % 4 != 0 || start + 4 > record.size() || fixed.serviceSidCount == 0) return sids;
  std::uint64_t position = start;
  for (std::uint32_t i = 0; i < fixed.serviceSidCount && position + 4 <= record.size(); ++i) {
    const std::uint32_t length = U32(record, position);
    const std::uint64_t entry = (4 + std::uint64_t{length} + 3) & ~std::uint64_t{3};
    if (length > QUILL_MAX_SID_LENGTH || position + entry > record.size()) break;
    sids.push_back(SidBytesToString(record.subspan(position + 4, length)));
    position += entry;
  }
  return sids;
}

// Empty when the identity is consistent, else what is wrong with it.
std::string IdentityFault(const QUILL_ASK_REQUEST& fixed, const AppFwRequest& request) {
  if (request.imagePath.empty()) return "no image path";
  switch (fixed.identityKind) {
    case 0:
      if (fixed.packageSidLength != 0 || fixed.serviceSidCount != 0) return "path identity carries a SID";
      return {};
    case 1:
      if (request.packageSid.empty()) return "package identity without a valid package SID";
      if (fixed.serviceSidCount != 0) return "package identity carries service SIDs";
      return {};
    case 2:
      if (fixed.serviceSidCount != 1 || request.serviceSids.size() != 1 || request.serviceSids[0].empty()) {
        return "service identity without exactly one valid service SID";
      }
      if (fixed.packageSidLength != 0) return "service identity carries a package SID";
      return {};
    default:
      return "unknown identity kind " + std::to_string(fixed.identityKind);
  }
}

void ParseRecord(std::span<const std::uint8_t> record, AskBatch& batch) {
  QUILL_ASK_REQUEST fixed;
  std::memcpy(&fixed, record.data(), sizeof(fixed));
  AppFwRequest request;
  request.requestId = fixed.requestId;
  request.direction = fixed.direction;
  request.protocol = fixed.protocol;
  request.ipVersion = fixed.ipVersion;
  request.localPort = fixed.localPort;
  request.remotePort = fixed.remotePort;
  request.processId = fixed.processId;
  request.localAddress = AddressText(fixed.ipVersion, fixed.localAddress);
  request.remoteAddress = AddressText(fixed.ipVersion, fixed.remoteAddress);
  request.imagePath = ImagePath(fixed, record);
  request.userSid = SidAt(fixed.userSidOffset, fixed.userSidLength, record);
  if (fixed.identityKind == 1) request.packageSid = SidAt(fixed.packageSidOffset, fixed.packageSidLength, record);
  if (fixed.identityKind == 2) request.serviceSids = ServiceSids(fixed, record);
  std::string fault = IdentityFault(fixed, request);
  if (!fault.empty()) {
    batch.rejected.push_back({fixed.requestId, fixed.processId, std::move(fault)});
    return;
  }
  request.identityKind = static_cast<RequestIdentityKind>(fixed.identityKind);
  batch.requests.push_back(std::move(request));
}

}  // namespace

AskBatch ParseAskBatch(std::span<const std::uint8_t> data) {
  AskBatch batch;
  if (data.size() < sizeof(QUILL_ASK_BATCH)) return batch;
  const std::uint32_t totalSize = U32(data, 0);
  const std::uint32_t count = U32(data, 4);
  if (totalSize != data.size() || count > (data.size() - sizeof(QUILL_ASK_BATCH)) / kFixed) {
    platform::ThrowWin32(platform::ERROR_INVALID_DATA, u"Invalid driver request batch");
  }
  std::size_t offset = sizeof(QUILL_ASK_BATCH);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (data.size() - offset < kFixed) break;
    const std::uint32_t size = U32(data, offset);
    if (size < kFixed || size % 4 != 0 || size > data.size() - offset) break;
    ParseRecord(data.subspan(offset, size), batch);
    offset += size;
  }
  return batch;
}

}  // namespace quill
