#include "router/router_records.h"

#include <gtest/gtest.h>

#include "router/router_record_json.h"

namespace quill {
namespace {

RouterEndpoint Ipv4Ssh() {
  RouterEndpoint endpoint;
  endpoint.address = "192.168.1.1";
  endpoint.protocol = "ssh";
  endpoint.mac = "aa:bb:cc:00:11:22";
  endpoint.family = 4;
  endpoint.interfaceIndex = 7;
  endpoint.port = 22;
  return endpoint;
}

TEST(RouterEndpointKeyTest, NamesMacFamilyAddressScopeProtocolAndPort) {
  EXPECT_EQ(RouterEndpointKey(Ipv4Ssh()), "aa:bb:cc:00:11:22|4|192.168.1.1|global|ssh|22");
}

TEST(RouterEndpointKeyTest, InterfaceAndDeviceAreNotPartOfTheKey) {
  RouterEndpoint other = Ipv4Ssh();
  other.interfaceIndex = 9;
  other.deviceName = "gateway";
  other.deviceId = 12;
  EXPECT_EQ(RouterEndpointKey(other), RouterEndpointKey(Ipv4Ssh()));
}

TEST(RouterEndpointKeyTest, LinkLocalCarriesLinkAndGlobalCarriesGlobal) {
  RouterEndpoint link = Ipv4Ssh();
  link.family = 6;
  link.address = "fe80::1";
  link.scopeId = 7;
  link.protocol = "tls";
  link.port = 443;
  EXPECT_EQ(RouterEndpointKey(link), "aa:bb:cc:00:11:22|6|fe80::1|link|tls|443");
  link.address = "2001:db8::1";
  link.scopeId = 0;
  EXPECT_EQ(RouterEndpointKey(link), "aa:bb:cc:00:11:22|6|2001:db8::1|global|tls|443");
}

TEST(RouterObservationTest, StartsNotChecked) {
  const RouterEndpointState state;
  EXPECT_EQ(state.last.outcome, "notChecked");
  EXPECT_TRUE(state.availability.empty());
  EXPECT_EQ(state.keyCheck.firstTickMs, 0u);
}

TEST(RouterRecordJsonTest, EndpointFormCarriesItsKeyAndMembersInOrder) {
  RouterEndpoint endpoint = Ipv4Ssh();
  endpoint.deviceId = 5;
  endpoint.deviceName = "box";
  EXPECT_EQ(RouterEndpointToJson(endpoint).Stringify(),
            u"{\"key\":\"aa:bb:cc:00:11:22|4|192.168.1.1|global|ssh|22\",\"mac\":\"aa:bb:cc:00:11:22\","
            u"\"address\":\"192.168.1.1\",\"protocol\":\"ssh\",\"family\":4,\"scopeId\":0,\"interfaceIndex\":7,"
            u"\"port\":22,\"deviceId\":5,\"deviceName\":\"box\"}");
}

TEST(RouterRecordJsonTest, ObservationForm) {
  RouterObservation observation;
  observation.outcome = "inconclusive";
  observation.detail = "timeout";
  observation.time = 1700000000;
  observation.tickMs = 99;
  EXPECT_EQ(RouterObservationToJson(observation).Stringify(),
            u"{\"outcome\":\"inconclusive\",\"detail\":\"timeout\",\"keyType\":\"\",\"fingerprint\":\"\","
            u"\"certificate\":\"\",\"attachment\":\"\",\"time\":1700000000,\"tickMs\":99}");
}

TEST(RouterRecordJsonTest, KeyWithEmptyFingerprintKeepsTheMember) {
  RouterKeyRecord key;
  key.id = 3;
  key.mac = "00:11:22:33:44:55";
  key.protocol = "ssh";
  key.port = 22;
  key.keyType = "ssh-ed25519";
  key.lastObserved = "SHA256:x";
  key.revision = 2;
  EXPECT_EQ(RouterKeyToJson(key).Stringify(),
            u"{\"id\":3,\"mac\":\"00:11:22:33:44:55\",\"protocol\":\"ssh\",\"port\":22,\"keyType\":\"ssh-ed25519\","
            u"\"fingerprint\":\"\",\"lastObserved\":\"SHA256:x\",\"revision\":2,\"firstSeen\":0,\"lastSeen\":0,"
            u"\"address\":\"\",\"deviceId\":0,\"certificate\":\"\"}");
}

}  // namespace
}  // namespace quill
