// The records that the router watch passes among its parts: the router
// service to check, the result of one probe, and what is remembered about
// each endpoint between checks.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

// One router service to check.
struct RouterEndpoint {
  std::string address;  // dotted IPv4 or IPv6 text without a zone
  std::string protocol;  // "ssh" or "tls"
  std::string mac;  // lower-case hexadecimal pairs joined by ":"
  std::string deviceName;
  std::uint32_t family = 0;  // 4 or 6
  std::uint32_t scopeId = 0;  // the interface index for an IPv6 link-local gateway, else 0
  std::uint32_t interfaceIndex = 0;
  std::uint16_t port = 0;
  std::int64_t deviceId = 0;
};

// The result of one probe.
struct RouterObservation {
  std::string outcome = "notChecked";  // "verified", "refused" or "inconclusive" once run
  std::string detail;  // the failure word of an inconclusive probe
  std::string keyType;
  std::string fingerprint;
  std::string certificate;  // TLS only: {"certificateFingerprint","trust","timeValid"}
  std::string attachment;
  std::int64_t time = 0;
  std::uint64_t tickMs = 0;
};

// A condition that must be seen twice before it counts.
struct RouterConfirmation {
  std::string subject;
  std::string attachment;
  std::uint64_t firstTickMs = 0;
  std::uint64_t lastTickMs = 0;
  std::int64_t firstObserved = 0;

  // True for a later sighting of the same subject in the same attachment
  // 30 to 120 s after the first; an older or repeated tick answers false,
  // anything else restarts the tracker with this sighting.
  bool Observe(const std::string& sightedSubject, const RouterObservation& observation);
  void Reset() { *this = RouterConfirmation{}; }
};

// What is remembered per endpoint key between checks.
struct RouterEndpointState {
  RouterObservation last;
  std::string availability;  // "verified", "refused" or empty
  std::string availabilityAttachment;
  std::int64_t availabilityTime = 0;
  RouterConfirmation availabilityCheck;
  RouterConfirmation keyCheck;
};

// "mac|family|address|link or global|protocol|port": every map and set of
// endpoints is keyed by it; interface, device name and id are left out.
std::string RouterEndpointKey(const RouterEndpoint& endpoint);

}  // namespace quill
