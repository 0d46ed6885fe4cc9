// Probes against real servers on loopback, started by the fixture.
#include "router/router_endpoint_probe.h"
#include "router/router_probe_connection.h"
#include "router/ssh_host_key_probe.h"


#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/clock.h"
#include "platform/json_object.h"
#include "platform/manual_clock.h"
#include "platform/text.h"
#include "router_peer_servers.h"

namespace quill {
namespace {

using router_test::HostilePeer;
using router_test::LoopbackLink;
using router_test::SshdPeer;
using router_test::TlsPeer;
using router_test::TlsPeerOptions;

const auto kNever = [] { return false; };

RouterObservation Probe(const LoopbackLink& link, const std::string& protocol, std::uint16_t port) {
  return ProbeRouterEndpoint(link.Endpoint(protocol, port), kNever);
}

void ExpectInconclusive(const RouterObservation& observation, const std::string& word) {
  EXPECT_EQ(observation.outcome, "inconclusive");
  EXPECT_EQ(observation.detail, word);
  EXPECT_TRUE(observation.fingerprint.empty());
}

std::string CertificateMember(const RouterObservation& observation, std::u16string_view name) {
  const platform::JsonObject certificate = platform::JsonObject::Parse(platform::Utf8ToUtf16(observation.certificate));
  const platform::JsonValue value = certificate.GetNamedValue(name);
  if (value.ValueType() == platform::JsonValueType::Boolean) return value.GetBoolean() ? "true" : "false";
  return platform::Utf16ToUtf8(value.GetString());
}

TEST(RouterSshProbeTest, ReadsEachHostKeyTypeAsSshKeygenPrintsIt) {
  const LoopbackLink link;
  for (const auto& [type, algorithm] : std::vector<std::pair<std::string, std::string>>{
           {"ed25519", "ssh-ed25519"},
           {"ecdsa-256", "ecdsa-sha2-nistp256"},
           {"ecdsa-384", "ecdsa-sha2-nistp384"},
           {"ecdsa-521", "ecdsa-sha2-nistp521"}}) {
    const SshdPeer sshd({type});
    const RouterObservation observation = Probe(link, "ssh", sshd.Port());
    EXPECT_EQ(observation.outcome, "verified") << type << " " << observation.detail;
    EXPECT_EQ(observation.keyType, algorithm);
    EXPECT_EQ(observation.fingerprint, sshd.Fingerprint(type)) << type;
    EXPECT_TRUE(observation.certificate.empty());
  }
}

// ::1 with IPV6_UNICAST_IF set to lo's index: the same keys as over IPv4.
TEST(RouterIpv6ProbeTest, ReadsTheSameKeysOverIpv6Loopback) {
  const LoopbackLink link;
  const SshdPeer sshd({"ed25519"});
  const RouterObservation ssh = ProbeRouterEndpoint(link.Ipv6Endpoint("ssh", sshd.Port()), kNever);
  EXPECT_EQ(ssh.outcome, "verified") << ssh.detail;
  EXPECT_EQ(ssh.keyType, "ssh-ed25519");
  EXPECT_EQ(ssh.fingerprint, sshd.Fingerprint("ed25519"));
  EXPECT_EQ(ssh.fingerprint, Probe(link, "ssh", sshd.Port()).fingerprint);

  TlsPeerOptions options;
  options.ipv6 = true;
  const TlsPeer tls(options);
  const RouterObservation https = ProbeRouterEndpoint(link.Ipv6Endpoint("tls", tls.Port()), kNever);
  EXPECT_EQ(https.outcome, "verified") << https.detail;
  EXPECT_EQ(https.keyType, "spki");
  EXPECT_EQ(https.fingerprint, tls.KeyFingerprint());
  EXPECT_EQ(CertificateMember(https, u"certificateFingerprint"), tls.CertificateFingerprint());

  const RouterObservation closed = ProbeRouterEndpoint(link.Ipv6Endpoint("ssh", platform::FreeLoopbackPort()), kNever);
  EXPECT_EQ(closed.outcome, "refused");
  EXPECT_EQ(closed.detail, "");
}

TEST(RouterIpv6ProbeTest, RouteThroughAnotherGatewayMeansNoLongerOnLink) {
  const LoopbackLink link(/*throughGateway=*/true);
  ExpectInconclusive(ProbeRouterEndpoint(link.Ipv6Endpoint("ssh", 22), kNever), "endpointNoLongerOnLink");
}

TEST(RouterSshProbeTest, ServerWithOnlyRsaSha2KeysIsUnsupportedHere) {
  // Debian 12's libssh2 1.10 knows neither rsa-sha2-256 nor rsa-sha2-512.
  const LoopbackLink link;
  const SshdPeer sshd({"rsa"}, "rsa-sha2-512,rsa-sha2-256");
  ExpectInconclusive(Probe(link, "ssh", sshd.Port()), "unsupportedOrIncompleteSsh");
}

TEST(RouterSshProbeTest, TlsServerOnTheSshPortGivesNoKey) {
  const LoopbackLink link;
  const TlsPeer tls({});
  const RouterObservation observation = Probe(link, "ssh", tls.Port());
  EXPECT_EQ(observation.outcome, "inconclusive");
  EXPECT_THAT(observation.detail, ::testing::AnyOf("unsupportedOrIncompleteSsh", "timeout"));
  EXPECT_TRUE(observation.fingerprint.empty());
}

TEST(RouterTlsProbeTest, ReadsTheKeyOverTls12AndTls13WithEachCurve) {
  const LoopbackLink link;
  for (const std::string protocol : {"-tls1_2", "-tls1_3"}) {
    for (const std::string curve : {"P-256", "P-384", "P-521"}) {
      TlsPeerOptions options;
      options.protocol = protocol;
      options.curve = curve;
      const TlsPeer tls(options);
      const RouterObservation observation = Probe(link, "tls", tls.Port());
      EXPECT_EQ(observation.outcome, "verified") << protocol << curve << " " << observation.detail;
      EXPECT_EQ(observation.keyType, "spki");
      EXPECT_EQ(observation.fingerprint, tls.KeyFingerprint()) << protocol << curve;
      EXPECT_EQ(CertificateMember(observation, u"certificateFingerprint"), tls.CertificateFingerprint());
      EXPECT_EQ(CertificateMember(observation, u"trust"), "notAssessed");
      EXPECT_EQ(CertificateMember(observation, u"timeValid"), "true");
    }
  }
}

TEST(RouterTlsProbeTest, ExpiredCertificateIsStillVerified) {
  const LoopbackLink link;
  TlsPeerOptions options;
  options.expired = true;
  const TlsPeer tls(options);
  const RouterObservation observation = Probe(link, "tls", tls.Port());
  EXPECT_EQ(observation.outcome, "verified");
  EXPECT_EQ(observation.certificate, "{\"certificateFingerprint\":\"" + tls.CertificateFingerprint() +
                                         "\",\"trust\":\"notAssessed\",\"timeValid\":false}");
}

TEST(RouterTlsProbeTest, ServerAskingForAClientCertificate) {
  const LoopbackLink link;
  for (const std::string protocol : {"-tls1_2", "-tls1_3"}) {
    TlsPeerOptions options;
    options.protocol = protocol;
    options.requireClientCertificate = true;
    const TlsPeer tls(options);
    ExpectInconclusive(Probe(link, "tls", tls.Port()), "clientCertificateRequired");
  }
}

TEST(RouterTlsProbeTest, ChainOverTheInputLimit) {
  const LoopbackLink link;
  TlsPeerOptions options;
  options.protocol = "-tls1_2";
  options.chainBytes = 300 * 1024;
  const TlsPeer tls(options);
  ExpectInconclusive(Probe(link, "tls", tls.Port()), "inputLimit");
}

TEST(RouterProbeTest, ClosedPortIsRefusedWithoutDetail) {
  const LoopbackLink link;
  for (const std::string protocol : {"ssh", "tls"}) {
    const RouterObservation observation = Probe(link, protocol, platform::FreeLoopbackPort());
    EXPECT_EQ(observation.outcome, "refused");
    EXPECT_EQ(observation.detail, "");
  }
}

TEST(RouterProbeTest, RouteThroughAnotherGatewayMeansNoLongerOnLinkAndNoConnection) {
  const platform::LoopbackListener listener;
  const LoopbackLink link(/*throughGateway=*/true);
  ExpectInconclusive(Probe(link, "ssh", listener.Port()), "endpointNoLongerOnLink");
  EXPECT_FALSE(listener.ConnectionAttempted(std::chrono::milliseconds(100))) << "a connection was attempted";
}

TEST(RouterProbeTest, InvalidEndpoints) {
  const LoopbackLink link;
  const struct {
    const char* name;
    std::function<void(RouterEndpoint&)> change;
  } cases[] = {
      {"family 5", [](RouterEndpoint& e) { e.family = 5; }},
      {"interface 0", [](RouterEndpoint& e) { e.interfaceIndex = 0; }},
      {"port 0", [](RouterEndpoint& e) { e.port = 0; }},
      {"protocol SSH", [](RouterEndpoint& e) { e.protocol = "SSH"; }},
      {"bad address", [](RouterEndpoint& e) { e.address = "127.0.0"; }},
      {"IPv4 text as IPv6", [](RouterEndpoint& e) { e.family = 6; }},
      {"IPv6 text as IPv4", [](RouterEndpoint& e) { e.address = "::1"; }},
      {"bad IPv6 address", [](RouterEndpoint& e) { e.family = 6; e.address = "fd77::1::2"; }},
      {"IPv6 address with a zone", [](RouterEndpoint& e) { e.family = 6; e.address = "fe80::1%7"; }},
  };
  for (const auto& c : cases) {
    RouterEndpoint endpoint = link.Endpoint("ssh", 22);
    c.change(endpoint);
    ExpectInconclusive(ProbeRouterEndpoint(endpoint, kNever), "invalidEndpoint");
  }
}

// An endless sender: reads stop at exactly 256 KiB, through the
// connection's reads and the SSH library's receive callback alike.
TEST(RouterProbeTest, NoMoreThanTheInputLimitIsRead) {
  const HostilePeer peer("endless");
  ASSERT_EQ(platform::EnsureWinsockStarted(), 0);
  const auto connectTo = [&] {
    const platform::SocketHandle socket = platform::OpenSocket(platform::kAfInet, platform::kSockStream, 0);
    EXPECT_EQ(platform::ConnectSocket(socket, platform::Ipv4Endpoint{{127, 0, 0, 1}, peer.Port()}), 0);
    platform::SetNonBlocking(socket, true);
    return std::make_unique<RouterProbeConnection>(
        socket, platform::ClockSource::Current().TickCount() + kRouterProbeDeadlineMs, kNever);
  };
  const auto connection = connectTo();
  std::vector<std::uint8_t> buffer;
  try {
    for (;;) connection->ReceiveMore(buffer);
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "inputLimit");
  }
  EXPECT_EQ(buffer.size(), 262144u);
  EXPECT_EQ(connection->Received(), 262144u);

  const auto viaCallback = connectTo();
  std::vector<std::uint8_t> chunk(100000);
  long got = 0;
  while ((got = SshReceive(*viaCallback, chunk.data(), chunk.size())) != -ECONNRESET) {
    if (got == -EAGAIN) viaCallback->WaitReady(false);
  }
  EXPECT_EQ(viaCallback->Received(), 262144u);
}

TEST(RouterProbeTest, HostilePeersEndInAWordOfTheTable) {
  const LoopbackLink link;
  const struct {
    const char* mode;
    const char* protocol;
    const char* word;
  } cases[] = {
      {"garbage", "ssh", "unsupportedOrIncompleteSsh"},
      {"endless", "ssh", "unsupportedOrIncompleteSsh"},
      {"garbage", "tls", "unsupportedOrIncompleteTls"},
  };
  for (const auto& c : cases) {
    const HostilePeer peer(c.mode);
    const auto start = std::chrono::steady_clock::now();
    ExpectInconclusive(Probe(link, c.protocol, peer.Port()), c.word);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.mode;
  }
}

// A stalled peer meets the deadline on the machine's clock, not by waiting.
TEST(RouterProbeTest, StalledPeersTimeOutAfterFiveSeconds) {
  const LoopbackLink link;
  for (const auto& [mode, protocol] : std::vector<std::pair<std::string, std::string>>{
           {"stall", "ssh"}, {"halfssh", "ssh"}, {"stall", "tls"}, {"tlsstall", "tls"}}) {
    const HostilePeer peer(mode);
    platform::ManualClock clock;
    const platform::ScopedClockOverride useClock(clock);
    std::atomic<bool> done = false;
    RouterObservation observation;
    std::thread probe([&] {
      observation = Probe(link, protocol, peer.Port());
      done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    clock.Advance(std::chrono::milliseconds(4999));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done) << mode << " ended before its deadline";
    clock.Advance(std::chrono::milliseconds(1));
    probe.join();
    ExpectInconclusive(observation, "timeout");
  }
}

// The probe looks at the cancel flag every 50 ms slice; the bound leaves room for a loaded machine.
TEST(RouterProbeTest, CancellationEndsAStalledProbeWithinAFewPollSlices) {
  const LoopbackLink link;
  const HostilePeer peer("stall");
  for (const std::string protocol : {"ssh", "tls"}) {
    std::atomic<bool> cancelled = false;
    RouterObservation observation;
    std::thread probe([&] {
      observation = ProbeRouterEndpoint(link.Endpoint(protocol, peer.Port()), [&] { return cancelled.load(); });
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto start = std::chrono::steady_clock::now();
    cancelled = true;
    probe.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150)) << protocol;
    ExpectInconclusive(observation, "cancelled");
  }
}

}  // namespace
}  // namespace quill
