// The DNS client's event provider (Microsoft-Windows-DNS-Client) as the
// simulated machine writes it: event 3008, a completed name query, whose
// user data is QueryName (NUL-terminated UTF-16LE), QueryType (uint32),
// QueryOptions (uint64), QueryStatus (uint32), QueryResults (NUL-terminated
// UTF-16LE), all little-endian and unaligned. Tests and quillhost write such
// events into the trace sessions of platform/event_trace.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/event_trace.h"
#include "platform/guid.h"

namespace quill::platform {

// {1C95126E-7EEA-49A9-A3FE-A378B03DDB4D}
inline constexpr Guid kDnsClientProvider{0x1C95126E, 0x7EEA, 0x49A9, {0xA3, 0xFE, 0xA3, 0x78, 0xB0, 0x3D, 0xDB, 0x4D}};
inline constexpr std::uint16_t kDnsQueryCompletedEventId = 3008;
inline constexpr std::uint8_t kDnsQueryCompletedLevel = 4;

struct DnsQueryCompletedFields {
  std::u16string queryName;
  std::uint32_t queryType = 1;
  std::uint64_t queryOptions = 0;
  std::uint32_t queryStatus = 0;
  std::u16string queryResults;  // "addr;addr;" and "type:  5 target;" entries
};

// The user data of event 3008 for the fields.
std::vector<std::uint8_t> BuildDnsQueryCompletedUserData(const DnsQueryCompletedFields& fields);

// Writes event 3008 (version 0, level 4) with `userData` from the DNS
// client's provider; returns how many sessions took it.
std::size_t WriteDnsClientEvent(const std::vector<std::uint8_t>& userData,
                                std::uint16_t eventId = kDnsQueryCompletedEventId);

}  // namespace quill::platform
