#include "router_peer_servers.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/loopback_test_sockets.h"

namespace quill::router_test {

namespace {

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path);
}

struct Pkey {
  EVP_PKEY* key = nullptr;
  ~Pkey() { EVP_PKEY_free(key); }
};
struct Cert {
  X509* cert = nullptr;
  ~Cert() { X509_free(cert); }
};

// A certificate of `key` signed by itself, valid from `fromSeconds` to
// `toSeconds` around now.
X509* MakeCertificate(EVP_PKEY* key, long serial, long fromSeconds, long toSeconds, const std::string& name) {
  X509* cert = X509_new();
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), fromSeconds);
  X509_gmtime_adj(X509_getm_notAfter(cert), toSeconds);
  X509_set_pubkey(cert, key);
  X509_NAME* subject = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(name.c_str()), -1,
                             -1, 0);
  X509_set_issuer_name(cert, subject);
  if (X509_sign(cert, key, EVP_sha256()) == 0) throw std::runtime_error("cannot sign a test certificate");
  return cert;
}

void WritePem(const std::string& path, X509* cert, bool append) {
  FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  PEM_write_X509(file, cert);
  std::fclose(file);
}

void WriteKey(const std::string& path, EVP_PKEY* key) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(file);
}

}  // namespace

PeerFolder::PeerFolder() {
  char pattern[] = "/tmp/quill-router-peer-XXXXXX";
  if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

PeerFolder::~PeerFolder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string RunShell(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("popen failed: " + command);
  std::string out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  if (pclose(pipe) != 0) throw std::runtime_error("command failed: " + command);
  return out;
}

namespace {

constexpr std::array<std::uint8_t, 16> kIpv6Loopback = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
constexpr std::array<std::uint8_t, 16> kIpv6Gateway = {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};

platform::AdapterAddresses LoopbackAdapter(std::uint32_t index) {
  platform::AdapterAddresses adapter;
  adapter.ifIndex = index;
  adapter.adapterName = "{00000000-0000-0000-0000-00000000000A}";
  adapter.ifType = platform::IF_TYPE_ETHERNET_CSMACD;
  adapter.unicast.push_back(platform::AdapterAddress{platform::kAfInet, {127, 0, 0, 1}, 8, 0});
  adapter.unicast.push_back(platform::AdapterAddress{platform::kAfInet6, kIpv6Loopback, 128, 0});
  return adapter;
}

std::vector<platform::IpForwardRow> LoopbackRoutes(std::uint32_t index, bool throughGateway) {
  platform::IpForwardRow route;
  route.interfaceIndex = index;
  route.interfaceLuid = platform::MakeInterfaceLuid(platform::IF_TYPE_ETHERNET_CSMACD, index);
  route.destination = {127};
  route.prefixLength = 8;
  if (throughGateway) route.nextHop = {127, 0, 0, 254};
  platform::IpForwardRow ipv6 = route;
  ipv6.family = platform::kAfInet6;
  ipv6.destination = kIpv6Loopback;
  ipv6.prefixLength = 128;
  ipv6.nextHop = throughGateway ? kIpv6Gateway : std::array<std::uint8_t, 16>{};
  return {route, ipv6};
}

}  // namespace

LoopbackLink::LoopbackLink(bool throughGateway)
    : index_(platform::LoopbackInterfaceIndex()),
      adapters_({LoopbackAdapter(index_)}),
      routes_(LoopbackRoutes(index_, throughGateway)) {}

RouterEndpoint LoopbackLink::Endpoint(const std::string& protocol, std::uint16_t port) const {
  RouterEndpoint endpoint;
  endpoint.address = "127.0.0.1";
  endpoint.protocol = protocol;
  endpoint.mac = "aa:bb:cc:00:11:22";
  endpoint.family = 4;
  endpoint.interfaceIndex = index_;
  endpoint.port = port;
  return endpoint;
}

RouterEndpoint LoopbackLink::Ipv6Endpoint(const std::string& protocol, std::uint16_t port) const {
  RouterEndpoint endpoint = Endpoint(protocol, port);
  endpoint.address = "::1";
  endpoint.family = 6;
  return endpoint;
}

SshdPeer::SshdPeer(const std::vector<std::string>& keyTypes, const std::string& hostKeyAlgorithms)
    : port_(platform::FreeLoopbackPort()) {
  std::filesystem::create_directories("/run/sshd");
  std::string config = "ListenAddress 127.0.0.1:" + std::to_string(port_) + "\nListenAddress [::1]:" +
                       std::to_string(port_) + "\nPidFile none\nUsePAM no\nStrictModes no\nLogLevel ERROR\n";
  for (const std::string& type : keyTypes) {
    const std::string key = folder_.Path() + "/host_" + type;
    const std::size_t dash = type.find('-');
    const std::string kind = type.substr(0, dash);
    const std::string bits = dash == std::string::npos ? "" : " -b " + type.substr(dash + 1);
    RunShell("ssh-keygen -q -t " + kind + bits + " -N '' -f " + Quoted(key) + " >/dev/null");
    config += "HostKey " + key + "\n";
  }
  if (!hostKeyAlgorithms.empty()) config += "HostKeyAlgorithms " + hostKeyAlgorithms + "\n";
  const std::string configPath = folder_.Path() + "/sshd_config";
  WriteFile(configPath, config);
  process_ = std::make_unique<platform::TestChildProcess>("/usr/sbin/sshd",
                                                          std::vector<std::string>{"-D", "-e", "-f", configPath});
  if (!platform::WaitForLoopbackListener(port_, std::chrono::seconds(5)) ||
      !platform::WaitForIpv6LoopbackListener(port_, std::chrono::seconds(5))) {
    throw std::runtime_error("sshd did not listen");
  }
}

std::string SshdPeer::Fingerprint(const std::string& keyType) const {
  const std::string line = RunShell("ssh-keygen -lf " + Quoted(folder_.Path() + "/host_" + keyType + ".pub"));
  const std::size_t start = line.find(' ') + 1;
  return line.substr(start, line.find(' ', start) - start);
}

TlsPeer::TlsPeer(const TlsPeerOptions& options) : port_(platform::FreeLoopbackPort()) {
  Pkey key;
  key.key = EVP_EC_gen(options.curve.c_str());
  if (key.key == nullptr) throw std::runtime_error("cannot make a test key");
  const long day = 24 * 3600;
  Cert leaf;
  leaf.cert = options.expired ? MakeCertificate(key.key, 1, -2 * day, -day, "router")
                              : MakeCertificate(key.key, 1, -day, day, "router");
  const std::string certPath = folder_.Path() + "/cert.pem";
  const std::string keyPath = folder_.Path() + "/key.pem";
  WritePem(certPath, leaf.cert, false);
  WriteKey(keyPath, key.key);
  const std::string host = options.ipv6 ? "[::1]:" : "127.0.0.1:";
  std::vector<std::string> arguments = {"s_server", "-accept", host + std::to_string(port_),
                                        "-cert",    certPath,  "-key",
                                        keyPath,    options.protocol, "-quiet"};
  if (options.chainBytes != 0) {
    const std::string chainPath = folder_.Path() + "/chain.pem";
    std::size_t written = 0;
    for (long serial = 2; written < options.chainBytes; ++serial) {
      Cert extra;
      extra.cert = MakeCertificate(key.key, serial, -day, day, "chain " + std::to_string(serial));
      WritePem(chainPath, extra.cert, written != 0);
      written += static_cast<std::size_t>(i2d_X509(extra.cert, nullptr));
    }
    arguments.insert(arguments.end(), {"-cert_chain", chainPath});
  }
  if (options.requireClientCertificate) arguments.insert(arguments.end(), {"-Verify", "1"});
  process_ = std::make_unique<platform::TestChildProcess>("/usr/bin/openssl", arguments);
  const bool listening = options.ipv6 ? platform::WaitForIpv6LoopbackListener(port_, std::chrono::seconds(5))
                                      : platform::WaitForLoopbackListener(port_, std::chrono::seconds(5));
  if (!listening) throw std::runtime_error("s_server did not listen");
}

std::string TlsPeer::KeyFingerprint() const {
  std::string text = RunShell("openssl x509 -in " + Quoted(folder_.Path() + "/cert.pem") +
                              " -pubkey -noout | openssl pkey -pubin -outform DER | openssl dgst -sha256 -binary | "
                              "base64 -w0");
  while (!text.empty() && (text.back() == '=' || text.back() == '\n')) text.pop_back();
  return "SHA256:" + text;
}

std::string TlsPeer::CertificateFingerprint() const {
  std::string text = RunShell("openssl x509 -in " + Quoted(folder_.Path() + "/cert.pem") +
                              " -outform DER | openssl dgst -sha256 -binary | base64 -w0");
  while (!text.empty() && (text.back() == '=' || text.back() == '\n')) text.pop_back();
  return "SHA256:" + text;
}

HostilePeer::HostilePeer(const std::string& mode) {
  process_ = std::make_unique<platform::TestChildProcess>(
      "/usr/bin/python3", std::vector<std::string>{QUILL_HOSTILE_PEER, mode});
  const std::optional<std::string> line = process_->ReadLine(5000);
  if (!line) throw std::runtime_error("hostile peer did not start");
  port_ = static_cast<std::uint16_t>(std::stoi(*line));
}

}  // namespace quill::router_test
