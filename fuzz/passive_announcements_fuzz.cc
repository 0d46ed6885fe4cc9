// The passive announcement parsers over arbitrary datagrams (the first byte
// picks one, and its low bit the sender's address family): a refused
// datagram leaves the record as it was (the mDNS parser) or adds nothing
// (all three), an accepted one adds exactly one service entry and at least
// one fact of its own source.
#include <cstddef>
#include <cstdint>
#include <span>

#include "discovery/passive_announcements.h"
#include "discovery/passive_discovery_listener.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The listener's control-message reader over the same bytes: an index
  // only from a whole IP_PKTINFO message.
  if (quill::ReadPacketInfoInterface(std::span(data, size)) != 0) Check(size >= 24 && data[12] == 19 && data[8] == 0);
  const std::span<const std::uint8_t> datagram(data + 1, size - 1);
  quill::LocalDeviceDetection detection;
  detection.addressFamily = (data[0] & 0x80) != 0 ? 6 : 4;
  detection.ipAddr = {10, 77, 0, 1};
  bool accepted = false;
  const char* source = "";
  switch (data[0] % 3) {
    case 0:
      accepted = quill::ParseMdnsAnnouncement(datagram, detection);
      source = "mdns";
      break;
    case 1:
      accepted = quill::ParseSsdpNotify(datagram, detection);
      source = "ssdp";
      break;
    default:
      accepted = quill::ParseWsDiscoveryHello(datagram, detection);
      source = "wsDiscovery";
      break;
  }
  if (!accepted) {
    Check(detection.services.empty());
    Check(detection.metadata.empty());
    return 0;
  }
  Check(detection.addressFamily == 4 || data[0] % 3 != 0);
  Check(detection.services.size() == 1 && detection.services[0].source == source);
  Check(!detection.metadata.empty());
  for (const quill::LocalDeviceMetadataFact& fact : detection.metadata) {
    Check(fact.source == source && fact.evidenceLevel == 55 && !fact.value.empty());
  }
  return 0;
}
