// Real peers of the router probe tests, made and started by the fixture and
// stopped by their process id: OpenSSH's sshd and OpenSSL's s_server on
// loopback with host keys and certificates made at fixture time, and
// python peers that misbehave. Plus the loopback link of the stand-in (an
// adapter, an on-link route) that a probe of 127.0.0.1 needs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ip_adapters.h"
#include "platform/ip_route_table.h"
#include "platform/loopback_test_sockets.h"
#include "platform/test_child_process.h"
#include "router/router_records.h"

namespace quill::router_test {

// A folder removed with everything in it.
class PeerFolder {
 public:
  PeerFolder();
  ~PeerFolder();
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// Runs a shell command; its standard output, or throws when it fails.
std::string RunShell(const std::string& command);

// The loopback interface as the stand-in's adapter with 127.0.0.1 and ::1,
// and on-link routes to 127.0.0.0/8 and ::1/128 through it (or ones through
// a next hop).
class LoopbackLink {
 public:
  explicit LoopbackLink(bool throughGateway = false);
  std::uint32_t InterfaceIndex() const { return index_; }
  RouterEndpoint Endpoint(const std::string& protocol, std::uint16_t port) const;
  // The same router service at ::1.
  RouterEndpoint Ipv6Endpoint(const std::string& protocol, std::uint16_t port) const;

 private:
  std::uint32_t index_;
  platform::ScopedAdapterTable adapters_;
  platform::ScopedRouteTable routes_;
};

class SshdPeer {
 public:
  // keyTypes: ssh-keygen -t values ("ed25519", "ecdsa-256", "rsa"...);
  // hostKeyAlgorithms: sshd's HostKeyAlgorithms, empty for its default.
  // It listens on 127.0.0.1 and ::1.
  SshdPeer(const std::vector<std::string>& keyTypes, const std::string& hostKeyAlgorithms = {});
  std::uint16_t Port() const { return port_; }
  // The SHA256:... fingerprint that ssh-keygen -lf gives of a host key.
  std::string Fingerprint(const std::string& keyType) const;

 private:
  PeerFolder folder_;
  std::uint16_t port_;
  std::unique_ptr<platform::TestChildProcess> process_;
};

struct TlsPeerOptions {
  std::string protocol = "-tls1_3";  // an s_server protocol switch
  std::string curve = "P-256";
  bool expired = false;
  bool requireClientCertificate = false;
  std::size_t chainBytes = 0;  // extra chain certificates of at least this many bytes
  bool ipv6 = false;           // listens on ::1 in place of 127.0.0.1
};

class TlsPeer {
 public:
  explicit TlsPeer(const TlsPeerOptions& options);
  std::uint16_t Port() const { return port_; }
  // openssl x509 -pubkey | openssl pkey -pubin -outform DER | dgst -sha256 | base64, without "=".
  std::string KeyFingerprint() const;
  // The same over the whole DER certificate.
  std::string CertificateFingerprint() const;

 private:
  PeerFolder folder_;
  std::uint16_t port_;
  std::unique_ptr<platform::TestChildProcess> process_;
};

// tests/hostile_peer.py in one of its modes ("garbage", "endless", "stall",
// "tls-on-ssh"...); listening when constructed.
class HostilePeer {
 public:
  explicit HostilePeer(const std::string& mode);
  std::uint16_t Port() const { return port_; }

 private:
  std::uint16_t port_;
  std::unique_ptr<platform::TestChildProcess> process_;
};

}  // namespace quill::router_test
