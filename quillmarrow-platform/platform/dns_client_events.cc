#include "platform/dns_client_events.h"

namespace quill::platform {
namespace {

void PutLittleEndian(std::vector<std::uint8_t>& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void PutWideText(std::vector<std::uint8_t>& out, const std::u16string& text) {
  for (const char16_t unit : text) PutLittleEndian(out, unit, 2);
  PutLittleEndian(out, 0, 2);
}

}  // namespace

std::vector<std::uint8_t> BuildDnsQueryCompletedUserData(const DnsQueryCompletedFields& fields) {
  std::vector<std::uint8_t> out;
  PutWideText(out, fields.queryName);
  PutLittleEndian(out, fields.queryType, 4);
  PutLittleEndian(out, fields.queryOptions, 8);
  PutLittleEndian(out, fields.queryStatus, 4);
  PutWideText(out, fields.queryResults);
  return out;
}

std::size_t WriteDnsClientEvent(const std::vector<std::uint8_t>& userData, std::uint16_t eventId) {
  EventDescriptor descriptor;
  descriptor.id = eventId;
  descriptor.level = kDnsQueryCompletedLevel;
  descriptor.keyword = 0x8000000000000000ULL;
  return InjectTraceEvent(kDnsClientProvider, descriptor, userData);
}

}  // namespace quill::platform
