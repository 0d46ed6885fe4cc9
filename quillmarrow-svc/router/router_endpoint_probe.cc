#include "router/router_endpoint_probe.h"

#include <array>
#include <memory>
#include <stdexcept>

#include "common/ip_address_key.h"
#include "platform/clock.h"
#include "platform/ip_address_text.h"
#include "platform/ip_adapters.h"
#include "platform/ip_route_table.h"
#include "platform/sockets.h"
#include "router/router_probe_connection.h"
#include "router/ssh_host_key_probe.h"
#include "router/tls_certificate_probe.h"

namespace quill {

namespace {

void Validate(const RouterEndpoint& endpoint) {
  if ((endpoint.family != 4 && endpoint.family != 6) || endpoint.interfaceIndex == 0 || endpoint.port == 0 ||
      (endpoint.protocol != "ssh" && endpoint.protocol != "tls")) {
    RaiseProbeFailure("invalidEndpoint");
  }
}

std::uint16_t PlatformFamily(const RouterEndpoint& endpoint) {
  return endpoint.family == 4 ? platform::kAfInet : platform::kAfInet6;
}

// IPv4 takes the index in network order, IPv6 as it is.
bool RestrictToInterface(platform::SocketHandle socket, const RouterEndpoint& endpoint) {
  const std::uint32_t index = endpoint.interfaceIndex;
  if (endpoint.family == 6) {
    return platform::SetSocketOption(socket, platform::kIpprotoIpv6, platform::kIpv6UnicastIf, &index, 4) == 0;
  }
  const std::array<std::uint8_t, 4> networkOrder = {static_cast<std::uint8_t>(index >> 24),
                                                    static_cast<std::uint8_t>(index >> 16),
                                                    static_cast<std::uint8_t>(index >> 8),
                                                    static_cast<std::uint8_t>(index)};
  return platform::SetSocketOption(socket, platform::kIpprotoIp, platform::kIpUnicastIf, networkOrder.data(), 4) == 0;
}

std::unique_ptr<RouterProbeConnection> OpenConnection(const RouterEndpoint& endpoint, std::uint64_t deadline,
                                                      const std::function<bool()>& cancelled) {
  if (platform::EnsureWinsockStarted() != 0) RaiseProbeFailure("socketFailed");
  const platform::SocketHandle socket =
      platform::OpenSocket(PlatformFamily(endpoint), platform::kSockStream, platform::kIpprotoTcp);
  if (socket == platform::kInvalidSocket) RaiseProbeFailure("socketFailed");
  auto connection = std::make_unique<RouterProbeConnection>(socket, deadline, cancelled);
  if (!RestrictToInterface(socket, endpoint)) RaiseProbeFailure("interfaceUnavailable");
  if (platform::SetNonBlocking(socket, true) != 0) RaiseProbeFailure("socketFailed");
  return connection;
}

bool IsUnspecified(const std::array<std::uint8_t, 16>& address) {
  for (std::uint8_t byte : address) {
    if (byte != 0) return false;
  }
  return true;
}

// The source address that the best on-link route picks; a route through
// another gateway means the router has left the link.
std::array<std::uint8_t, 16> OnLinkSource(const RouterEndpoint& endpoint,
                                          const std::array<std::uint8_t, 16>& destination) {
  platform::IpForwardRow route;
  std::array<std::uint8_t, 16> source{};
  if (platform::GetBestRoute2(endpoint.interfaceIndex, PlatformFamily(endpoint), destination, &route, &source) !=
          platform::ERROR_SUCCESS ||
      !IsUnspecified(route.nextHop)) {
    RaiseProbeFailure("endpointNoLongerOnLink");
  }
  return source;
}

platform::Ipv4Endpoint Ipv4Of(const std::array<std::uint8_t, 16>& bytes, std::uint16_t port) {
  return {{bytes[0], bytes[1], bytes[2], bytes[3]}, port};
}

// Binds the socket to the source address in the endpoint's family; a
// link-local source is scoped to the endpoint's interface.
int Bind(const RouterProbeConnection& connection, const RouterEndpoint& endpoint,
         const std::array<std::uint8_t, 16>& source) {
  if (endpoint.family == 6) {
    const std::uint32_t scope = IsLinkLocalIpv6(source) ? endpoint.interfaceIndex : 0;
    return platform::BindSocketIpv6(connection.Socket(), platform::Ipv6Endpoint{source, 0, scope});
  }
  return platform::BindSocket(connection.Socket(), Ipv4Of(source, 0));
}

int StartConnect(const RouterProbeConnection& connection, const RouterEndpoint& endpoint,
                 const std::array<std::uint8_t, 16>& destination) {
  if (endpoint.family == 6) {
    return platform::ConnectSocketIpv6(connection.Socket(),
                                       platform::Ipv6Endpoint{destination, endpoint.port, endpoint.scopeId});
  }
  return platform::ConnectSocket(connection.Socket(), Ipv4Of(destination, endpoint.port));
}

// True when connected; "refused" is the caller's outcome.
bool Connect(RouterProbeConnection& connection, const RouterEndpoint& endpoint,
             const std::array<std::uint8_t, 16>& destination) {
  if (StartConnect(connection, endpoint, destination) == 0) return true;
  if (platform::LastSocketError() != platform::WSAEWOULDBLOCK) RaiseProbeFailure("unreachable");
  if (!connection.WaitReady(true)) connection.CheckDeadline();
  int error = 0;
  int length = sizeof error;
  if (platform::GetSocketOption(connection.Socket(), platform::kSolSocket, platform::kSoError, &error, &length) != 0) {
    RaiseProbeFailure("connectFailed");
  }
  if (error == platform::WSAECONNREFUSED) return false;
  if (error != 0) RaiseProbeFailure("unreachable");
  return true;
}

void Probe(const RouterEndpoint& endpoint, const std::function<bool()>& cancelled, RouterObservation& observation) {
  const std::uint64_t deadline = platform::ClockSource::Current().TickCount() + kRouterProbeDeadlineMs;
  Validate(endpoint);
  const std::unique_ptr<RouterProbeConnection> connection = OpenConnection(endpoint, deadline, cancelled);
  std::array<std::uint8_t, 16> destination{};
  if (!platform::InetPton(PlatformFamily(endpoint), endpoint.address, &destination)) RaiseProbeFailure("invalidEndpoint");
  connection->CheckDeadline();
  const std::array<std::uint8_t, 16> source = OnLinkSource(endpoint, destination);
  if (Bind(*connection, endpoint, source) != 0) RaiseProbeFailure("interfaceUnavailable");
  if (!Connect(*connection, endpoint, destination)) {
    observation.outcome = "refused";
    return;
  }
  if (endpoint.protocol == "ssh") {
    ProbeSshHostKey(*connection, observation);
  } else {
    ProbeTlsCertificate(*connection, observation);
  }
}

}  // namespace

RouterObservation ProbeRouterEndpoint(const RouterEndpoint& endpoint, const std::function<bool()>& cancelled) {
  RouterObservation observation;
  try {
    Probe(endpoint, cancelled, observation);
  } catch (const std::exception& error) {
    observation.outcome = "inconclusive";
    observation.detail = error.what()[0] != '\0' ? error.what() : "collectionFailed";
  } catch (...) {
    observation.outcome = "inconclusive";
    observation.detail = "collectionFailed";
  }
  return observation;
}

}  // namespace quill
