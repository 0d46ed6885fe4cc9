// How the source of a probe event is named for display, shared by the event
// list (which looks its sources up in batches) and the event detail (which
// looks one up at a time): what is known of the source in, the display
// context out. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "database/security_event_records.h"
#include "requests/security_replies.h"

namespace quill {

// An event's network subject: its address (family 4 or 6) and hardware
// address as stored.
bool HasNetworkSubject(const LocalSecurityEventRecord& event);
// 4 for family 4, 16 for family 6, 0 otherwise.
std::uint32_t AddressLengthOf(std::int32_t family);
std::span<const std::uint8_t> EventAddress(const LocalSecurityEventRecord& event);
std::span<const std::uint8_t> EventMac(const LocalSecurityEventRecord& event);
std::span<const std::uint8_t> EventPriorMac(const LocalSecurityEventRecord& event);

// What the lookups found for a probe event's source.
struct ProbeSourceFacts {
  std::string deviceName;     // of the device the event is associated with
  bool recordedDevice = false;  // the event's own device, else one held at its address
  std::string bestName;       // the best name of the address during the event
  std::string stableMac;      // text of the binding's hardware address, when it may stand in
};

// The context of a probe event: the device's name, else the best name, else
// none; the event's hardware address, else the stable binding's, else none.
SecurityEventDisplayContext ProbeDisplayContext(const LocalSecurityEventRecord& event, const ProbeSourceFacts& facts);

}  // namespace quill
