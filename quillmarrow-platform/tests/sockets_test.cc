// The sockets facility on both back ends: the real one on loopback and the
// simulated one against an installed local network.
#include "platform/sockets.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <filesystem>
#include <random>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/host_protocol.h"
#include "platform/icmp_echo.h"
#include "platform/local_network.h"

namespace quill::platform {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAreArray;

constexpr Ipv4Endpoint kLoopback(std::uint16_t port) { return Ipv4Endpoint{{127, 0, 0, 1}, port}; }

// An owned handle of the facility.
class OwnedSocket {
 public:
  OwnedSocket(int type, int family = kAfInet) : handle_(OpenSocket(family, type, 0)) {}
  ~OwnedSocket() {
    if (handle_ != kInvalidSocket) CloseSocket(handle_);
  }
  OwnedSocket(const OwnedSocket&) = delete;
  SocketHandle Get() const { return handle_; }

 private:
  SocketHandle handle_;
};

void SetTimeout(SocketHandle s, std::uint32_t ms) {
  ASSERT_EQ(SetSocketOption(s, kSolSocket, kSoRcvTimeo, &ms, sizeof ms), 0);
}

// A plain host UDP socket on loopback: the far side of real-back-end tests.
class HostUdpPeer {
 public:
  HostUdpPeer() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t size = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size);
    port_ = ntohs(a.sin_port);
    timeval tv{5, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~HostUdpPeer() { close(fd_); }
  std::uint16_t Port() const { return port_; }
  // Receives one datagram and sends `answer` back to its sender.
  std::vector<std::uint8_t> ReceiveAndAnswer(const std::vector<std::uint8_t>& answer) {
    std::vector<std::uint8_t> buffer(70000);
    sockaddr_in from{};
    socklen_t size = sizeof from;
    const ssize_t n = recvfrom(fd_, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
    buffer.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    sendto(fd_, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&from), size);
    return buffer;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
};

class SocketsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(EnsureWinsockStarted(), 0); }
};

TEST_F(SocketsTest, OpeningRefusesOtherFamiliesAndProtocols) {
  EXPECT_EQ(OpenSocket(23, kSockDgram, 0), kInvalidSocket);
  EXPECT_EQ(LastSocketError(), WSAEAFNOSUPPORT);
  EXPECT_EQ(OpenSocket(kAfInet, kSockDgram, kIpprotoTcp), kInvalidSocket);
  EXPECT_EQ(LastSocketError(), WSAEPROTONOSUPPORT);
  EXPECT_EQ(CloseSocket(12345), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAENOTSOCK);
}

TEST_F(SocketsTest, OptionsKeepWindowsNumbersAndLengths) {
  OwnedSocket s(kSockDgram);
  const std::uint32_t ms = 450;
  EXPECT_EQ(SetSocketOption(s.Get(), kSolSocket, kSoRcvTimeo, &ms, 2), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEFAULT);
  EXPECT_EQ(SetSocketOption(s.Get(), kSolSocket, kSoRcvTimeo, &ms, 4), 0);
  std::uint32_t read = 0;
  int length = 4;
  ASSERT_EQ(GetSocketOption(s.Get(), kSolSocket, kSoRcvTimeo, &read, &length), 0);
  EXPECT_EQ(read, 450u);
  const std::uint32_t ttl = 1;
  EXPECT_EQ(SetSocketOption(s.Get(), kIpprotoIp, kIpMulticastTtl, &ttl, sizeof ttl), 0);
  const std::uint32_t tooFar = 256;
  EXPECT_EQ(SetSocketOption(s.Get(), kIpprotoIp, kIpMulticastTtl, &tooFar, sizeof tooFar), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEINVAL);
  int error = -1;
  length = sizeof error;
  ASSERT_EQ(GetSocketOption(s.Get(), kSolSocket, kSoError, &error, &length), 0);
  EXPECT_EQ(error, 0);
}

constexpr std::array<std::uint8_t, 16> kIpv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

// IPv6 is TCP only; each family takes its own endpoints and its own
// unicast-interface option.
TEST_F(SocketsTest, Ipv6SocketsKeepToTheirFamily) {
  OwnedSocket v6(kSockStream, kAfInet6);
  OwnedSocket v4(kSockStream);
  ASSERT_NE(v6.Get(), kInvalidSocket);
  const std::uint32_t index = 1;
  const std::uint32_t networkOrder = htonl(1);
  const struct {
    const char* name;
    std::function<int()> call;
    int error;
  } cases[] = {
      {"IPv4 bind on IPv6", [&] { return BindSocket(v6.Get(), kLoopback(0)); }, WSAEAFNOSUPPORT},
      {"IPv4 connect on IPv6", [&] { return ConnectSocket(v6.Get(), kLoopback(1)); }, WSAEAFNOSUPPORT},
      {"IPv6 connect on IPv4", [&] { return ConnectSocketIpv6(v4.Get(), Ipv6Endpoint{kIpv6Loopback, 1, 0}); },
       WSAEAFNOSUPPORT},
      {"IPv6 bind on IPv4", [&] { return BindSocketIpv6(v4.Get(), Ipv6Endpoint{}); }, WSAEAFNOSUPPORT},
      {"IP_UNICAST_IF on IPv6",
       [&] { return SetSocketOption(v6.Get(), kIpprotoIp, kIpUnicastIf, &networkOrder, 4); }, WSAEINVAL},
      {"IPV6_UNICAST_IF on IPv4",
       [&] { return SetSocketOption(v4.Get(), kIpprotoIpv6, kIpv6UnicastIf, &index, 4); }, WSAEINVAL},
      {"IPV6_UNICAST_IF short", [&] { return SetSocketOption(v6.Get(), kIpprotoIpv6, kIpv6UnicastIf, &index, 2); },
       WSAEFAULT},
      {"getsockname of IPv6",
       [&] {
         Ipv4Endpoint local;
         return LocalEndpoint(v6.Get(), &local);
       },
       WSAEFAULT},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), kSocketError) << c.name;
    EXPECT_EQ(LastSocketError(), c.error) << c.name;
  }
  EXPECT_EQ(OpenSocket(kAfInet6, kSockDgram, 0), kInvalidSocket);
  EXPECT_EQ(LastSocketError(), WSAEAFNOSUPPORT);
}

// ----- the real back end, loopback only

// A host listener on ::1 is reached with IPV6_UNICAST_IF set to lo (host
// order); no other IPv6 address is.
TEST_F(SocketsTest, RealIpv6ReachesOnlyIpv6Loopback) {
  const int listener = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t size = sizeof a;
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size);
  const std::uint16_t port = ntohs(a.sin6_port);

  OwnedSocket s(kSockStream, kAfInet6);
  const std::uint32_t lo = if_nametoindex("lo");
  ASSERT_EQ(SetSocketOption(s.Get(), kIpprotoIpv6, kIpv6UnicastIf, &lo, 4), 0);
  ASSERT_EQ(BindSocketIpv6(s.Get(), Ipv6Endpoint{kIpv6Loopback, 0, 0}), 0);
  EXPECT_EQ(ConnectSocketIpv6(s.Get(), Ipv6Endpoint{kIpv6Loopback, port, 0}), 0);
  close(listener);

  OwnedSocket outside(kSockStream, kAfInet6);
  const std::array<std::uint8_t, 16> global = {0xFD, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  EXPECT_EQ(BindSocketIpv6(outside.Get(), Ipv6Endpoint{global, 0, 0}), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEACCES);
  EXPECT_EQ(ConnectSocketIpv6(outside.Get(), Ipv6Endpoint{global, 22, 0}), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEACCES);
}

TEST_F(SocketsTest, RealUdpExchangesOnLoopbackAndCutsAnOversizeDatagram) {
  HostUdpPeer peer;
  OwnedSocket s(kSockDgram);
  SetTimeout(s.Get(), 5000);
  const std::vector<std::uint8_t> query{1, 2, 3};
  const std::vector<std::uint8_t> big(3000, 0x5A);
  std::thread answer([&] { EXPECT_THAT(peer.ReceiveAndAnswer(big), ElementsAreArray(query)); });
  ASSERT_EQ(SendTo(s.Get(), query, kLoopback(peer.Port())), 3);
  std::vector<std::uint8_t> buffer(2048);
  Ipv4Endpoint from;
  EXPECT_EQ(ReceiveFrom(s.Get(), buffer, &from), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEMSGSIZE);
  EXPECT_EQ(from, kLoopback(peer.Port()));
  EXPECT_EQ(buffer[2047], 0x5A);
  answer.join();
}

TEST_F(SocketsTest, RealReceiveTimesOutWithWsaetimedoutAndNonBlockingWouldBlock) {
  OwnedSocket s(kSockDgram);
  ASSERT_EQ(BindSocket(s.Get(), kLoopback(0)), 0);
  SetTimeout(s.Get(), 100);
  std::vector<std::uint8_t> buffer(16);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReceiveFrom(s.Get(), buffer, nullptr), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAETIMEDOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
  ASSERT_EQ(SetNonBlocking(s.Get(), true), 0);
  EXPECT_EQ(ReceiveFrom(s.Get(), buffer, nullptr), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEWOULDBLOCK);
}

TEST_F(SocketsTest, RealBackEndRefusesAddressesOutsideLoopbackAndTestNamespaces) {
  OwnedSocket udp(kSockDgram);
  const std::vector<std::uint8_t> data{0};
  for (const Ipv4Endpoint& e : {Ipv4Endpoint{{192, 168, 1, 20}, 137}, Ipv4Endpoint{{8, 8, 8, 8}, 53},
                                Ipv4Endpoint{{239, 255, 255, 250}, 1900}, Ipv4Endpoint{{255, 255, 255, 255}, 67}}) {
    EXPECT_EQ(SendTo(udp.Get(), data, e), kSocketError);
    EXPECT_EQ(LastSocketError(), WSAEACCES);
  }
  OwnedSocket tcp(kSockStream);
  EXPECT_EQ(ConnectSocket(tcp.Get(), Ipv4Endpoint{{93, 184, 216, 34}, 80}), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEACCES);
  EXPECT_EQ(BindSocket(tcp.Get(), Ipv4Endpoint{{192, 168, 1, 10}, 0}), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEACCES);
}

// A listening host socket, then closed again for the refused case.
std::uint16_t ListeningPort(int* fd) {
  *fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(*fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(*fd, 4);
  socklen_t size = sizeof a;
  getsockname(*fd, reinterpret_cast<sockaddr*>(&a), &size);
  return ntohs(a.sin_port);
}

// The connect probe's sequence: non-blocking connect, select on writability,
// SO_ERROR.
int ProbeConnect(const Ipv4Endpoint& remote, long timeoutMs, bool* inExcept = nullptr) {
  OwnedSocket s(kSockStream);
  SetNonBlocking(s.Get(), true);
  if (ConnectSocket(s.Get(), remote) == 0) return 0;
  EXPECT_EQ(LastSocketError(), WSAEWOULDBLOCK);
  SocketSet write, except;
  write.Add(s.Get());
  except.Add(s.Get());
  SocketTimeValue timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  const int n = SelectSockets(nullptr, &write, &except, &timeout);
  if (inExcept != nullptr) *inExcept = except.Contains(s.Get());
  if (n <= 0 || !write.Contains(s.Get())) return n == 0 ? -1 : -2;
  int error = -1;
  int length = sizeof error;
  GetSocketOption(s.Get(), kSolSocket, kSoError, &error, &length);
  return error;
}

TEST_F(SocketsTest, RealNonBlockingConnectOpenAndRefusedAsWindowsReportsThem) {
  int listener = -1;
  const std::uint16_t port = ListeningPort(&listener);
  EXPECT_EQ(ProbeConnect(kLoopback(port), 1000), 0);
  close(listener);
  bool inExcept = false;
  EXPECT_EQ(ProbeConnect(kLoopback(port), 300, &inExcept), -2) << "a refusal is never writable";
  EXPECT_TRUE(inExcept);
  OwnedSocket s(kSockStream);
  SetNonBlocking(s.Get(), true);
  ASSERT_EQ(ConnectSocket(s.Get(), kLoopback(port)), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEWOULDBLOCK);
  SocketPollEntry entry{s.Get(), kPollOut, 0};
  ASSERT_EQ(PollSockets({&entry, 1}, 1000), 1);
  EXPECT_EQ(entry.revents & (kPollErr | kPollHup), kPollErr | kPollHup);
  int error = 0;
  int length = sizeof error;
  ASSERT_EQ(GetSocketOption(s.Get(), kSolSocket, kSoError, &error, &length), 0);
  EXPECT_EQ(error, WSAECONNREFUSED);
}

TEST_F(SocketsTest, RealIcmpEchoAnswersOnLoopbackWithTheKernelsTtlAndRefusesOtherAddresses) {
  const IcmpHandle icmp = IcmpCreateFile();
  const char payload[] = "Quillmarrow-probe";
  alignas(8) std::uint8_t reply[66];
  ASSERT_EQ(IcmpSendEcho(icmp, {127, 0, 0, 1}, payload, sizeof payload, nullptr, reply, sizeof reply, 2000), 1u)
      << LastIcmpError();
  const auto* echo = reinterpret_cast<const IcmpEchoReply*>(reply);
  EXPECT_EQ(echo->Status, IP_SUCCESS);
  EXPECT_EQ(echo->Options.Ttl, 64) << "Linux's default TTL";
  EXPECT_EQ(IcmpSendEcho(icmp, {192, 168, 1, 1}, payload, sizeof payload, nullptr, reply, sizeof reply, 100), 0u);
  EXPECT_EQ(LastIcmpError(), IP_GENERAL_FAILURE);
  IcmpCloseHandle(icmp);
}

// ----- the simulated back end

LocalDevice Device(Ipv4Address address) {
  LocalDevice d;
  d.address = address;
  return d;
}

TEST_F(SocketsTest, SimulatedUdpAnswerCarriesTheQueryIdAndComesFromTheDevicesPort) {
  LocalDevice nas = Device({192, 168, 1, 20});
  nas.udp[137].push_back(LocalUdpAnswer{{0, 0, 0x84, 0, 1, 2, 3}, AnswerIdCopy::Dns, 0ms});
  ScopedLocalNetwork network({nas});
  OwnedSocket s(kSockDgram);
  SetTimeout(s.Get(), 2000);
  const std::vector<std::uint8_t> query{0xAB, 0xCD, 0, 0};
  ASSERT_EQ(SendTo(s.Get(), query, {{192, 168, 1, 20}, 137}), 4);
  std::vector<std::uint8_t> buffer(576);
  Ipv4Endpoint from;
  ASSERT_EQ(ReceiveFrom(s.Get(), buffer, &from), 7);
  EXPECT_EQ(from, (Ipv4Endpoint{{192, 168, 1, 20}, 137}));
  EXPECT_THAT(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + 7),
              ElementsAreArray({0xAB, 0xCD, 0x84, 0, 1, 2, 3}));
}

TEST_F(SocketsTest, SimulatedDatagramBiggerThanTheBufferIsCutAndTheNextOneStillReads) {
  LocalDevice cam = Device({192, 168, 1, 30});
  cam.groups.push_back({239, 255, 255, 250});
  cam.udp[1900] = {LocalUdpAnswer{{'A'}}, LocalUdpAnswer{std::vector<std::uint8_t>(3000, 'B')},
                   LocalUdpAnswer{{'C'}}};
  ScopedLocalNetwork network({cam});
  OwnedSocket s(kSockDgram);
  SetTimeout(s.Get(), 2000);
  ASSERT_EQ(SendTo(s.Get(), std::vector<std::uint8_t>{'M'}, {{239, 255, 255, 250}, 1900}), 1);
  std::vector<std::uint8_t> buffer(2047);
  EXPECT_EQ(ReceiveFrom(s.Get(), buffer, nullptr), 1);
  EXPECT_EQ(ReceiveFrom(s.Get(), buffer, nullptr), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEMSGSIZE);
  EXPECT_EQ(buffer[2046], 'B');
  ASSERT_EQ(ReceiveFrom(s.Get(), buffer, nullptr), 1);
  EXPECT_EQ(buffer[0], 'C');
}

TEST_F(SocketsTest, SimulatedConnectOpenRefusedAndSilent) {
  LocalDevice nas = Device({192, 168, 1, 20});
  nas.tcp[445] = LocalTcpPortState::Open;
  nas.tcp[22] = LocalTcpPortState::Silent;
  ScopedLocalNetwork network({nas});
  struct Case {
    Ipv4Endpoint remote;
    int probe;  // ProbeConnect's result
    bool inExcept;
  };
  for (const Case& c : {Case{{{192, 168, 1, 20}, 445}, 0, false}, Case{{{192, 168, 1, 20}, 80}, -2, true},
                        Case{{{192, 168, 1, 20}, 22}, -1, false}, Case{{{192, 168, 1, 99}, 445}, -1, false}}) {
    bool inExcept = false;
    EXPECT_EQ(ProbeConnect(c.remote, 200, &inExcept), c.probe) << c.remote.port;
    EXPECT_EQ(inExcept, c.inExcept) << c.remote.port;
  }
}

// A device's IPv6 address reaches its TCP ports; a link-local one only in
// the scope of the device's interface (else SO_ERROR WSAEHOSTUNREACH).
TEST_F(SocketsTest, SimulatedIpv6ConnectFollowsTheDevicesAddressAndScope) {
  const std::array<std::uint8_t, 16> global = {0xFD, 0x77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const std::array<std::uint8_t, 16> linkLocal = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  LocalDevice nas = Device({192, 168, 1, 20});
  nas.ipv6Address = global;
  nas.tcp[445] = LocalTcpPortState::Open;
  LocalDevice router = Device({192, 168, 1, 1});
  router.interfaceIndex = 7;
  router.ipv6Address = linkLocal;
  router.tcp[22] = LocalTcpPortState::Open;
  ScopedLocalNetwork network({nas, router});
  const struct {
    Ipv6Endpoint remote;
    int error;  // SO_ERROR once the connect ended
  } cases[] = {
      {{global, 445, 0}, 0},
      {{global, 80, 0}, WSAECONNREFUSED},
      {{linkLocal, 22, 7}, 0},
      {{linkLocal, 22, 8}, WSAEHOSTUNREACH},
  };
  for (const auto& c : cases) {
    OwnedSocket s(kSockStream, kAfInet6);
    SetNonBlocking(s.Get(), true);
    ASSERT_EQ(ConnectSocketIpv6(s.Get(), c.remote), kSocketError);
    EXPECT_EQ(LastSocketError(), WSAEWOULDBLOCK);
    SocketPollEntry entry{s.Get(), kPollOut, 0};
    EXPECT_EQ(PollSockets({&entry, 1}, 1000), 1) << c.remote.port << "%" << c.remote.scopeId;
    int error = -1;
    int length = sizeof error;
    ASSERT_EQ(GetSocketOption(s.Get(), kSolSocket, kSoError, &error, &length), 0);
    EXPECT_EQ(error, c.error) << c.remote.port << "%" << c.remote.scopeId;
  }
}

TEST_F(SocketsTest, SimulatedHttpPathIsServedOverTheOpenPort) {
  LocalDevice printer = Device({192, 168, 1, 40});
  printer.tcp[80] = LocalTcpPortState::Open;
  printer.http.push_back(LocalHttpPath{80, "/desc.xml", 200, "text/xml", "<root><friendlyName>P</friendlyName></root>"});
  ScopedLocalNetwork network({printer});
  OwnedSocket s(kSockStream);
  SetTimeout(s.Get(), 2000);
  ASSERT_EQ(ConnectSocket(s.Get(), {{192, 168, 1, 40}, 80}), 0);
  const std::string request = "GET /desc.xml HTTP/1.1\r\nHost: 192.168.1.40\r\n\r\n";
  ASSERT_EQ(Send(s.Get(), std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size())),
            static_cast<int>(request.size()));
  std::string response;
  std::vector<std::uint8_t> buffer(100);
  int n = 0;
  while ((n = Receive(s.Get(), buffer)) > 0) response.append(buffer.begin(), buffer.begin() + n);
  EXPECT_EQ(n, 0) << "the stream ended rather than failing: " << LastSocketError();
  EXPECT_THAT(response, ::testing::StartsWith("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(response, ::testing::HasSubstr("Content-Length: 43\r\n"));
  EXPECT_THAT(response, ::testing::EndsWith("\r\n\r\n<root><friendlyName>P</friendlyName></root>"));
}

TEST_F(SocketsTest, SimulatedStallAfterHeadersTimesOutTheReceive) {
  LocalDevice printer = Device({192, 168, 1, 40});
  printer.tcp[80] = LocalTcpPortState::Open;
  printer.http.push_back(LocalHttpPath{80, "/", 200, "text/xml", "never sent", true});
  ScopedLocalNetwork network({printer});
  OwnedSocket s(kSockStream);
  SetTimeout(s.Get(), 150);
  ASSERT_EQ(ConnectSocket(s.Get(), {{192, 168, 1, 40}, 80}), 0);
  const std::string request = "GET / HTTP/1.1\r\n\r\n";
  Send(s.Get(), std::span(reinterpret_cast<const std::uint8_t*>(request.data()), request.size()));
  std::vector<std::uint8_t> buffer(4096);
  ASSERT_GT(Receive(s.Get(), buffer), 0);
  EXPECT_EQ(Receive(s.Get(), buffer), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAETIMEDOUT);
}

TEST_F(SocketsTest, SimulatedSelectAndPollSeeADelayedAnswerArrive) {
  LocalDevice nas = Device({192, 168, 1, 20});
  nas.udp[5353].push_back(LocalUdpAnswer{{9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}, AnswerIdCopy::None, 80ms});
  ScopedLocalNetwork network({nas});
  OwnedSocket s(kSockDgram);
  ASSERT_EQ(SendTo(s.Get(), std::vector<std::uint8_t>{1}, {{192, 168, 1, 20}, 5353}), 1);
  SocketPollEntry entry{s.Get(), kPollRdNorm, 0};
  EXPECT_EQ(PollSockets({&entry, 1}, 0), 0) << "not before its delay";
  ASSERT_EQ(PollSockets({&entry, 1}, 5000), 1);
  EXPECT_EQ(entry.revents, kPollRdNorm);
  SocketSet read;
  read.Add(s.Get());
  SocketTimeValue zero{};
  EXPECT_EQ(SelectSockets(&read, nullptr, nullptr, &zero), 1);
  SocketPollEntry bad{s.Get(), 0x0400 /* POLLPRI */, 0};
  EXPECT_EQ(PollSockets({&bad, 1}, 0), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEINVAL);
}

TEST_F(SocketsTest, OversizeSendFailsWithWsaemsgsize) {
  ScopedLocalNetwork network({});
  OwnedSocket s(kSockDgram);
  EXPECT_EQ(SendTo(s.Get(), std::vector<std::uint8_t>(65508), {{192, 168, 1, 20}, 1}), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEMSGSIZE);
}

// A held port fails only its own bind, with the fault's Winsock error; a
// missing extended receive fails the lookup and leaves the function unset.
TEST_F(SocketsTest, InjectedFaultsFailTheirPortsBindAndTheExtensionLookup) {
  ScopedLocalNetwork network({});
  const ScopedFault held(socket_fault::kBind, WSAEADDRINUSE, u"5353");
  OwnedSocket taken(kSockDgram);
  EXPECT_EQ(BindSocket(taken.Get(), {{}, 5353}), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEADDRINUSE);
  OwnedSocket free(kSockDgram);
  EXPECT_EQ(BindSocket(free.Get(), {{}, 1900}), 0);

  const ScopedFault noExtension(socket_fault::kExtensionFunction, WSAEOPNOTSUPP);
  ReceiveMessageFunction function = nullptr;
  EXPECT_EQ(GetExtensionFunction(free.Get(), "WSARecvMsg", &function), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAEOPNOTSUPP);
  EXPECT_EQ(function, nullptr);
}

// A machine whose socket answers openSocket and then sends `bytes`: what a
// broken or hostile quillhost could send a socket.
class HostileMachine {
 public:
  explicit HostileMachine(std::string bytes) : bytes_(std::move(bytes)) {
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    setenv("QUILL_HOST_SOCKET", path_.c_str(), 1);
    thread_ = std::thread([this] {
      const int peer = accept(listener_, nullptr, nullptr);
      host_protocol::FrameReader reader;
      nlohmann::json open;
      if (host_protocol::ReadFrame(peer, reader, open)) {
        host_protocol::WriteFrame(peer, {{"id", 1}, {"error", 0}});
        send(peer, bytes_.data(), bytes_.size(), MSG_NOSIGNAL);
        char drain[4096];
        while (recv(peer, drain, sizeof drain, 0) > 0) {
        }
      }
      close(peer);
    });
  }
  ~HostileMachine() {
    unsetenv("QUILL_HOST_SOCKET");
    thread_.join();
    close(listener_);
    std::filesystem::remove(path_);
  }

 private:
  const std::string path_ =
      (std::filesystem::temp_directory_path() / ("quill-hostile-" + std::to_string(std::random_device()()))).string();
  std::string bytes_;
  int listener_ = -1;
  std::thread thread_;
};

std::string Frame(const nlohmann::json& message) { return host_protocol::EncodeFrame(message); }

TEST_F(SocketsTest, HostileMachineFramesBreakTheSocketWithAnErrorNotTheProcess) {
  const std::string hugeLength("\xff\xff\xff\x7f{", 5);
  const std::string oversizeDatagram = Frame({{"k", "datagram"}, {"address", "192.168.1.20"}, {"port", 137},
                                              {"data", std::string(2 * 65508, 'a')}});
  const std::string badPort =
      Frame({{"k", "datagram"}, {"address", "192.168.1.20"}, {"port", 70000}, {"data", "00"}});
  const std::string notAFrameKind = Frame({{"k", "connected"}, {"error", 0}});
  for (const std::string& bytes : {hugeLength, oversizeDatagram, badPort, notAFrameKind}) {
    HostileMachine machine(bytes);
    {
      OwnedSocket s(kSockDgram);
      ASSERT_NE(s.Get(), kInvalidSocket) << LastSocketError();
      SetTimeout(s.Get(), 5000);
      // The frame may have come with the open's reply: then the send fails too.
      SendTo(s.Get(), std::vector<std::uint8_t>{1}, {{192, 168, 1, 20}, 137});
      std::vector<std::uint8_t> buffer(576);
      EXPECT_EQ(ReceiveFrom(s.Get(), buffer, nullptr), kSocketError);
      EXPECT_EQ(LastSocketError(), WSAECONNRESET);
    }
  }
}

TEST_F(SocketsTest, SilentMachineTimesTheReceiveOut) {
  HostileMachine machine("");
  OwnedSocket s(kSockDgram);
  SetTimeout(s.Get(), 100);
  ASSERT_EQ(SendTo(s.Get(), std::vector<std::uint8_t>{1}, {{192, 168, 1, 20}, 137}), 1);
  std::vector<std::uint8_t> buffer(16);
  EXPECT_EQ(ReceiveFrom(s.Get(), buffer, nullptr), kSocketError);
  EXPECT_EQ(LastSocketError(), WSAETIMEDOUT);
}

}  // namespace
}  // namespace quill::platform
