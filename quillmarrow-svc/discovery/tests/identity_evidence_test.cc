#include "discovery/identity_evidence.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quill {
namespace {

constexpr std::string_view kUuid = "2f402f80-da50-11e1-9b23-0017880a1b2c";

std::string Uuid(std::string_view before, std::string_view after = "") {
  return std::string(before) + std::string(kUuid) + std::string(after);
}

struct TextCase {
  std::string text;
  bool expected;
};

TEST(IdentityEvidenceTest, SsdpUuidIdentifiers) {
  const TextCase cases[] = {
      {Uuid("uuid:"), true},
      {Uuid("UUID:"), true},
      {Uuid(" \t\n\v\f\ruuid:", " \r\n"), true},  // all six blanks trimmed
      {Uuid("uuid:", "::upnp:rootdevice"), true},
      {Uuid("uuid:", " ::urn:schemas-upnp-org:device:MediaServer:1"), true},
      {Uuid("uuid:{", "}"), true},                     // braces around exactly 36 bytes are dropped
      {"uuid:{" + std::string(35, 'a') + "}", false},  // 37 bytes: braces stay, and are not allowed
      {"uuid:{" + std::string(37, 'a') + "}", false},
      {"uuid:device-1.local_x", true},  // not a UUID, but made of allowed characters
      {"uuid:" + std::string(128, 'a'), true},
      {"uuid:" + std::string(129, 'a'), false},
      {"uuid:", false},
      {"uuid: ", false},
      {"uuid:a", true},
      {"uuid:a b", false},
      {"uuid:a/b", false},
      {std::string(kUuid), false},  // no "uuid:" prefix
      {"urn:uuid:" + std::string(kUuid), false},
      {"::" + Uuid("uuid:"), false},
      {"", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsSsdpUuidIdentifier(c.text), c.expected);
  }
}

TEST(IdentityEvidenceTest, WsDiscoveryUuidIdentifiers) {
  const TextCase cases[] = {
      {Uuid("urn:uuid:"), true},
      {Uuid("URN:UUID:"), true},
      {Uuid("uuid:"), true},
      {Uuid(" urn:uuid:", "\t"), true},
      {"urn:uuid:2F402F80-DA50-11E1-9B23-0017880A1B2C", true},
      {"urn:uuid:2f402f80-da50-11e1-9b23-0017880a1b2g", false},  // not hexadecimal
      {"urn:uuid:2f402f80da50-11e1-9b23-0017880a1b2c0", false},  // dash misplaced
      {"urn:uuid:2f402f80-da50-11e1-9b23-0017880a1b2", false},   // 35 bytes
      {Uuid("urn:uuid:{", "}"), false},
      {Uuid("urn:uuid:", " x"), false},
      {std::string(kUuid), false},
      {"urn:uuid:", false},
      {"uuid:", false},
      {"http://192.168.1.5/wsd", false},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsWsDiscoveryUuidIdentifier(c.text), c.expected);
  }
}

TEST(IdentityEvidenceTest, StrongIdentifiers) {
  struct Case {
    LocalDeviceIdentifier identifier;
    bool expected;
  };
  const Case cases[] = {
      {{"ssdp", "usn", Uuid("uuid:", "::urn:schemas-upnp-org:device:Printer:1"), 80, true}, true},
      {{"ssdp", "usn", Uuid("uuid:", "::urn:schemas-upnp-org:device:Printer:1"), 80, false}, false},
      {{"ssdp", "UDN", Uuid("uuid:"), 80, true}, true},
      {{"ssdp", "usn", std::string(kUuid), 80, true}, false},  // no "uuid:"
      {{"ssdp", "location", "http://192.168.1.5:80/desc.xml", 80, true}, false},
      {{"wsDiscovery", "endpoint", Uuid("urn:uuid:"), 80, true}, true},
      {{"wsDiscovery", "endpointAddress", Uuid("uuid:"), 80, true}, true},
      {{"wsDiscovery", "ENDPOINTID", Uuid("urn:uuid:"), 80, true}, true},
      {{"wsDiscovery", "endpoint", "urn:uuid:printer-1", 80, true}, false},
      {{"wsDiscovery", "types", Uuid("urn:uuid:"), 80, true}, false},
      {{"run", "id", "42", 100, true}, false},
      {{"Correlation", "conflict", "7", 100, true}, false},
      {{"mac", "address", "52:54:00:12:34:56", 90, true}, true},
      {{"mac", "address", "52:54:00:12:34:56", 90, false}, false},
      {{"mac", "address", " \t\r\n", 90, true}, false},
      {{"mac", "", "52:54:00:12:34:56", 90, true}, false},
      {{"", "address", "52:54:00:12:34:56", 90, true}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier.sourceProtocol + " " + c.identifier.identifierKey + " " + c.identifier.identifierValue);
    EXPECT_EQ(IsStrongIdentifier(c.identifier), c.expected);
  }
}

TEST(IdentityEvidenceTest, IdentifyingMetadata) {
  struct Case {
    LocalDeviceMetadataFact metadata;
    bool expected;
  };
  const Case cases[] = {
      {{"reverseDns", "hostname", "printer.lan", 55}, false},
      {{"REVERSEDNS", "hostname", "printer.lan", 55}, false},
      {{"mdns", "hostname", "printer.local", 55}, true},
      {{"mdns", "HOSTNAME", "printer.local", 55}, true},
      {{"mdns", "hostname", " \t\r\n\v\f", 55}, false},
      {{"nbns", "netbiosName", "OFFICE-PC", 60}, true},
      {{"wsDiscovery", "deviceName", "Scanner", 55}, true},
      {{"ssdp", "friendlyName", "Living Room", 55}, true},
      {{"windowsNetApi", "serverName", "OFFICE-PC", 65}, true},
      {{"windowsNetApi", "workstationName", "OFFICE-PC", 65}, true},
      {{"mdns", "model", "LaserJet 400", 55}, true},
      {{"ssdp", "modelName", "LaserJet", 55}, true},
      {{"ssdp", "modelNumber", "400", 55}, true},
      {{"llmnr", "srvTarget", "printer.local", 55}, true},
      {{"mdns", "service", "Office Printer._ipp._tcp.local", 55}, true},
      {{"mdns", "ptr", "Speaker._raop._UDP.local", 55}, true},
      {{"mdns", "service", "_ipp._tcp.local", 55}, false},  // a bare service type
      {{"mdns", "ptr", "  _ipp._tcp.local", 55}, false},
      {{"mdns", "service", "Office Printer", 55}, false},
      {{"ssdp", "usn", Uuid("uuid:", "::upnp:rootdevice"), 55}, true},
      {{"ssdp", "udn", "  " + Uuid("uuid:"), 55}, true},
      {{"ssdp", "usn", "urn:schemas-upnp-org:device:Printer:1", 55}, false},
      {{"wsDiscovery", "endpoint", Uuid("urn:uuid:"), 55}, true},
      {{"wsDiscovery", "endpointAddress", "urn:uuid:printer", 55}, false},
      {{"ssdp", "server", "Linux/5.10 UPnP/1.0", 55}, false},
      {{"ssdp", "location", "http://192.168.1.5/desc.xml", 55}, false},
      {{"ssdp", "nt", "upnp:rootdevice", 55}, false},
      {{"wsDiscovery", "types", "wsdp:Device", 55}, false},
      {{"wsDiscovery", "xAddrs", "http://192.168.1.5/wsd", 55}, false},
      {{"icmp", "ttl", "64", 45}, false},
      {{"icmp", "osGuess", "Linux", 45}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.metadata.source + " " + c.metadata.key + " " + c.metadata.value);
    EXPECT_EQ(IsIdentifyingMetadata(c.metadata), c.expected);
  }
}

LocalDeviceDetection Ipv4(std::uint8_t last) {
  LocalDeviceDetection d;
  d.addressFamily = 4;
  d.ipAddr[0] = 192;
  d.ipAddr[1] = 168;
  d.ipAddr[2] = 1;
  d.ipAddr[3] = last;
  return d;
}

TEST(IdentityEvidenceTest, IdentityEvidenceOfADetection) {
  LocalDeviceDetection bare = Ipv4(20);
  EXPECT_FALSE(bare.HasIdentityEvidence());
  EXPECT_TRUE(IsAddressOnlyDetection(bare));

  LocalDeviceDetection withMac = bare;
  withMac.hasMac = true;
  LocalDeviceDetection router = bare;
  router.isRouter = true;
  LocalDeviceDetection named = bare;
  named.metadata = {{"reverseDns", "hostname", "a.lan", 55}, {"mdns", "hostname", "printer.local", 55}};
  LocalDeviceDetection identified = bare;
  identified.identifiers = {{"run", "id", "1", 100, true}, {"mac", "address", "52:54:00:12:34:56", 90, true}};
  for (const LocalDeviceDetection* d : {&withMac, &router, &named, &identified}) {
    EXPECT_TRUE(d->HasIdentityEvidence());
    EXPECT_FALSE(IsAddressOnlyDetection(*d));
  }

  LocalDeviceDetection weak = bare;
  weak.metadata = {{"reverseDns", "hostname", "a.lan", 55}, {"mdns", "service", "_ipp._tcp.local", 55}};
  weak.identifiers = {{"mac", "address", "52:54:00:12:34:56", 90, false}};
  EXPECT_FALSE(weak.HasIdentityEvidence());
  EXPECT_TRUE(IsAddressOnlyDetection(weak));
}

TEST(IdentityEvidenceTest, OnlyNonZeroIpAddressesCanBeAddressOnly) {
  LocalDeviceDetection zero4 = Ipv4(0);
  zero4.ipAddr = {};
  zero4.ipAddr[4] = 1;  // past the IPv4 address
  EXPECT_FALSE(IsAddressOnlyDetection(zero4));
  LocalDeviceDetection zero6;
  zero6.addressFamily = 6;
  EXPECT_FALSE(IsAddressOnlyDetection(zero6));
  LocalDeviceDetection one6 = zero6;
  one6.ipAddr[15] = 1;
  EXPECT_TRUE(IsAddressOnlyDetection(one6));
  LocalDeviceDetection other = Ipv4(20);
  other.addressFamily = 2;  // the socket constant, not a family of the record
  EXPECT_FALSE(IsAddressOnlyDetection(other));
}

TEST(IdentityEvidenceTest, ContainsIgnoreCase) {
  EXPECT_TRUE(ContainsIgnoreCase("Office Printer._IPP._TCP.local", "._tcp"));
  EXPECT_TRUE(ContainsIgnoreCase("anything", ""));
  EXPECT_TRUE(ContainsIgnoreCase("", ""));
  EXPECT_FALSE(ContainsIgnoreCase("", "a"));
  EXPECT_FALSE(ContainsIgnoreCase("._tc", "._tcp"));
  EXPECT_FALSE(ContainsIgnoreCase("\xC3\x89", "\xC3\xA9"));  // only ASCII letters fold
}

}  // namespace
}  // namespace quill
