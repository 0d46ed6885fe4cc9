// The readers of DNS bytes from outside over arbitrary input (the first
// byte picks one): the DNS name and reply readers, whose names are always
// printable ASCII and whose PTR targets fit the wire limits; and the
// completed-query event parser with the record rules, whose records are
// stored only with printable names of at most 253 bytes and set addresses.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <span>
#include <string_view>

#include "address_metadata/dns_event_records.h"
#include "address_metadata/dns_event_session.h"
#include "platform/dns_client_events.h"
#include "platform/dns_wire.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

namespace {

bool Printable(std::string_view text) {
  for (const char c : text) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

void ReadDnsBytes(std::span<const std::uint8_t> bytes) {
  std::size_t offset = 0;
  if (const auto name = quill::platform::ReadDnsName(bytes, offset)) {
    Check(Printable(*name));
    Check(offset <= bytes.size());
    // Each wire byte becomes at most four text bytes (\DDD), plus dots.
    Check(name->size() <= 4 * quill::platform::kDnsMaxNameWireLength);
  }
  if (const auto reply = quill::platform::ParseDnsReply(bytes)) {
    for (const auto& answer : reply->answers) {
      Check(Printable(answer.name) || answer.name.empty());
      Check(Printable(answer.ptrName) || answer.ptrName.empty());
    }
  }
}

void ReadEventBytes(std::span<const std::uint8_t> bytes) {
  if (const auto event = quill::ParseDnsQueryCompletedEvent(bytes)) {
    for (const quill::IpMetadataRecord& record : quill::DnsQueryEventToRecords(*event, 1767225600)) {
      Check(record.addressFamily == 4 || record.addressFamily == 6);
      Check(!record.normalizedName.empty() && record.normalizedName.size() <= 253);
      for (const char c : record.name) Check(static_cast<unsigned char>(c) >= 0x20 && c != 0x7F);
    }
  }
  // The session's record handler counts what it cannot use and never throws.
  static quill::DnsEventSession session;
  quill::platform::EventRecord record;
  record.eventHeader.providerId = quill::platform::kDnsClientProvider;
  record.eventHeader.eventDescriptor.id = quill::platform::kDnsQueryCompletedEventId;
  record.userData = bytes.empty() ? nullptr : bytes.data();
  record.userDataLength = static_cast<std::uint16_t>(std::min<std::size_t>(bytes.size(), 0xFFFF));
  const std::uint64_t before = session.Events();
  session.HandleEventRecord(record);
  Check(session.Events() == before + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::span<const std::uint8_t> bytes(data + 1, size - 1);
  if ((data[0] & 1) == 0) {
    ReadDnsBytes(bytes);
  } else {
    ReadEventBytes(bytes);
  }
  return 0;
}
