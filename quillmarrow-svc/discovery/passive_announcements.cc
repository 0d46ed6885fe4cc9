#include "discovery/passive_announcements.h"

#include <array>
#include <set>
#include <utility>
#include <vector>

#include "common/dns_name.h"
#include "discovery/discovery_text.h"
#include "discovery/dns_messages.h"

namespace quill {
namespace {

constexpr std::int32_t kAnnouncementEvidence = 55;
// Bounds the work of one mDNS response: 186 minimal records fill 2048 bytes.
constexpr std::uint16_t kMaxMdnsCount = 186;
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kFlagTruncated = 0x0200;
constexpr std::size_t kMdnsRecordFixedSize = 10;
constexpr std::size_t kMaxMdnsServices = 3;

std::string_view AsText(std::span<const std::uint8_t> datagram) {
  return {reinterpret_cast<const char*>(datagram.data()), datagram.size()};
}

char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

void AddFact(LocalDeviceDetection& detection, std::string_view source, std::string_view key, std::string value) {
  detection.metadata.push_back({std::string(source), std::string(key), std::move(value), kAnnouncementEvidence});
}

void AddAnnouncedService(LocalDeviceDetection& detection, std::string_view source, std::int32_t port,
                         std::string_view serviceName) {
  detection.services.push_back(
      {std::string(source), "udp", port, std::string(serviceName), "announced", "", kAnnouncementEvidence});
}

// What the records of one mDNS response say, before it is judged.
struct MdnsFacts {
  std::map<std::string, std::string> hostNames;       // normalised .local name -> as received
  std::map<std::string, std::string> pointerTargets;  // normalised instance -> as received
  std::map<std::string, std::string> srvOwners;       // normalised instance -> as received
  std::map<std::string, std::set<std::string>> srvTargets;
  std::vector<std::pair<std::string, std::string>> models;  // normalised owner, model text
};

// A TXT record's strings, walked until a zero length or one passing the data.
void ReadModelStrings(std::span<const std::uint8_t> data, const std::string& owner, MdnsFacts& facts) {
  std::size_t at = 0;
  while (at < data.size()) {
    const std::size_t length = data[at++];
    if (length == 0 || length > data.size() - at) return;
    const std::string_view entry(reinterpret_cast<const char*>(data.data() + at), length);
    at += length;
    const std::size_t equals = entry.find('=');
    if (equals == std::string_view::npos || equals + 1 == entry.size()) continue;
    const std::string_view key = entry.substr(0, equals);
    if (!EqualsIgnoreCase(key, "model") && !EqualsIgnoreCase(key, "md")) continue;
    std::string value = TrimAnnouncementValue(entry.substr(equals + 1));
    if (!owner.empty() && !value.empty()) facts.models.emplace_back(owner, std::move(value));
  }
}

// Reads one resource record at `position` into `facts`; false when it does
// not fit the datagram, which rejects the whole response.
bool ReadMdnsRecord(std::span<const std::uint8_t> datagram, std::size_t& position,
                    const LocalDeviceDetection& detection, MdnsFacts& facts) {
  const std::string ownerName = JoinDnsLabels(ReadDnsName(datagram, position));
  if (position > datagram.size() || datagram.size() - position < kMdnsRecordFixedSize) return false;
  const std::uint16_t type = ReadDnsUint16(datagram, position);
  const std::size_t length = ReadDnsUint16(datagram, position + 8);
  const std::size_t data = position + kMdnsRecordFixedSize;
  if (length > datagram.size() - data) return false;
  const std::size_t dataEnd = data + length;
  const std::string owner = NormalizeDnsName(ownerName);
  switch (type) {
    case kDnsTypeA:
      if (length == 4 && IsLocalDomainName(owner) &&
          std::equal(datagram.begin() + data, datagram.begin() + dataEnd, detection.ipAddr.begin())) {
        facts.hostNames.try_emplace(owner, ownerName);
      }
      break;
    case kDnsTypePtr: {
      std::size_t at = data;
      const std::string target = JoinDnsLabels(ReadDnsName(datagram, at));
      if (at > dataEnd) return false;
      std::string normalized = NormalizeDnsName(target);
      if (IsServiceInstanceName(normalized)) facts.pointerTargets.try_emplace(std::move(normalized), target);
      break;
    }
    case kDnsTypeSrv: {
      if (length < 7) break;
      std::size_t at = data + 6;  // after priority, weight and port
      const std::string target = NormalizeDnsName(JoinDnsLabels(ReadDnsName(datagram, at)));
      if (at > dataEnd) return false;
      if (IsServiceInstanceName(owner) && IsLocalDomainName(target)) {
        facts.srvOwners.try_emplace(owner, ownerName);
        facts.srvTargets[owner].insert(target);
      }
      break;
    }
    case kDnsTypeTxt:
      ReadModelStrings(datagram.subspan(data, length), owner, facts);
      break;
    default:
      break;
  }
  position = dataEnd;
  return true;
}

std::optional<MdnsFacts> ReadMdnsResponse(std::span<const std::uint8_t> datagram,
                                          const LocalDeviceDetection& detection) {
  if (datagram.size() < kDnsHeaderSize || detection.addressFamily != 4) return std::nullopt;
  const std::uint16_t flags = ReadDnsUint16(datagram, 2);
  if ((flags & kFlagResponse) == 0 || (flags & kFlagTruncated) != 0) return std::nullopt;
  const std::uint16_t questions = ReadDnsUint16(datagram, 4);
  const std::uint32_t records = static_cast<std::uint32_t>(ReadDnsUint16(datagram, 6)) + ReadDnsUint16(datagram, 8) +
                                ReadDnsUint16(datagram, 10);
  if (questions > kMaxMdnsCount || records > kMaxMdnsCount) return std::nullopt;
  std::size_t position = kDnsHeaderSize;
  for (std::uint16_t i = 0; i < questions && position < datagram.size(); ++i) {
    ReadDnsName(datagram, position);
    if (position > datagram.size() || datagram.size() - position < 4) return std::nullopt;
    position += 4;  // type and class
  }
  MdnsFacts facts;
  for (std::uint32_t i = 0; i < records; ++i) {
    if (position > datagram.size() || datagram.size() - position < kMdnsRecordFixedSize) return std::nullopt;
    if (!ReadMdnsRecord(datagram, position, detection, facts)) return std::nullopt;
  }
  return facts;
}

}  // namespace

std::string TrimAnnouncementValue(std::string_view text) { return TrimWhitespace(text); }

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

std::map<std::string, std::string> ParseSsdpHeaderLines(std::string_view text) { return ParseHttpHeaders(text); }

std::optional<std::string> FindXmlElementText(std::string_view text, std::string_view localName) {
  std::optional<std::string> found;
  ForEachXmlElementText(text, localName, [&found](std::string_view content) {
    found.emplace(content);
    return false;
  });
  return found;
}

bool IsLocalDomainName(std::string_view name) { return name.size() > 5 && EndsWith(name, ".local"); }

bool IsServiceInstanceName(std::string_view name) {
  if (name.size() < 2 || name.front() == '_') return false;
  const std::size_t marker = name.find("._");
  if (marker == std::string_view::npos || marker == 0) return false;
  if (name.size() >= 6 && marker <= name.size() - 6) {
    const std::string_view rest = name.substr(marker);
    if (rest.find("._tcp.") != std::string_view::npos || rest.find("._udp.") != std::string_view::npos) return true;
  }
  return name.size() >= 5 && (EndsWith(name, "._tcp") || EndsWith(name, "._udp"));
}

bool ParseSsdpNotify(std::span<const std::uint8_t> datagram, LocalDeviceDetection& detection) {
  const std::string_view text = AsText(datagram);
  const std::string_view firstLine = text.substr(0, text.find("\r\n"));
  if (firstLine.size() < 6 || !EqualsIgnoreCase(firstLine.substr(0, 6), "NOTIFY")) return false;
  const std::map<std::string, std::string> headers = ParseSsdpHeaderLines(text);
  if (const auto nts = headers.find("nts"); nts != headers.end()) {
    if (!EqualsIgnoreCase(nts->second, "ssdp:alive") && !EqualsIgnoreCase(nts->second, "ssdp:update")) return false;
  }
  const std::size_t before = detection.metadata.size();
  static constexpr std::array<std::string_view, 4> kNames = {"server", "nt", "usn", "location"};
  AppendHeaderMetadata(detection, headers, kNames, "ssdp");
  if (detection.metadata.size() == before) return false;
  AddAnnouncedService(detection, "ssdp", 1900, "ssdp");
  return true;
}

bool ParseWsDiscoveryHello(std::span<const std::uint8_t> datagram, LocalDeviceDetection& detection) {
  const std::string_view text = AsText(datagram);
  if (text.size() <= 4 || text.find("Hello") == std::string_view::npos) return false;
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kElements = {{
      {"Types", "types"},
      {"XAddrs", "xAddrs"},
      {"Address", "endpoint"},
  }};
  bool added = false;
  for (const auto& [element, key] : kElements) {
    if (auto found = FindXmlElementText(text, element)) {
      AddFact(detection, "wsDiscovery", key, std::move(*found));
      added = true;
    }
  }
  if (!added) return false;
  AddAnnouncedService(detection, "wsDiscovery", 3702, "ws-discovery");
  return true;
}

bool ParseMdnsAnnouncement(std::span<const std::uint8_t> datagram, LocalDeviceDetection& detection) {
  const std::optional<MdnsFacts> facts = ReadMdnsResponse(datagram, detection);
  if (!facts || facts->hostNames.size() != 1) return false;
  const auto& [hostKey, hostName] = *facts->hostNames.begin();

  // Instances count only when their SRV records point at this host alone.
  std::map<std::string, std::string> instances;
  for (const auto& [owner, targets] : facts->srvTargets) {
    if (targets.size() != 1 || *targets.begin() != hostKey) continue;
    const auto pointer = facts->pointerTargets.find(owner);
    instances.emplace(owner, pointer != facts->pointerTargets.end() ? pointer->second : facts->srvOwners.at(owner));
  }
  std::map<std::string, std::string> modelValues;
  for (const auto& [owner, value] : facts->models) {
    if (owner == hostKey || instances.contains(owner)) modelValues.try_emplace(NormalizeDnsName(value), value);
  }
  std::map<std::string, std::string> deviceNames;
  for (const auto& [key, displayName] : instances) {
    const std::size_t marker = key.find("._");
    if (marker == std::string::npos || marker == 0) continue;
    std::string name = TrimAnnouncementValue(std::string_view(displayName).substr(0, marker));
    if (name.empty() || name.front() == '_') continue;
    deviceNames.try_emplace(NormalizeDnsName(name), std::move(name));
  }

  AddFact(detection, "mdns", "hostname", hostName);
  std::size_t services = 0;
  for (const auto& [key, displayName] : instances) {
    if (services++ == kMaxMdnsServices) break;
    AddFact(detection, "mdns", "service", displayName);
  }
  if (deviceNames.size() == 1) AddFact(detection, "mdns", "deviceName", deviceNames.begin()->second);
  if (modelValues.size() == 1) AddFact(detection, "mdns", "model", modelValues.begin()->second);
  AddAnnouncedService(detection, "mdns", 5353, "mdns");
  return true;
}

}  // namespace quill
