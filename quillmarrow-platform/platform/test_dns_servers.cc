#include "platform/test_dns_servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace quill::platform {
namespace {



bool PortTaken(std::uint16_t port) {
  UniqueFd probe(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return ::bind(probe.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
}

}  // namespace

UniqueFd BindLoopbackUdp(std::uint16_t* port) {
  UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!fd.IsValid() || ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("cannot bind a loopback UDP socket");
  }
  *port = ntohs(address.sin_port);
  return fd;
}

std::unique_ptr<ScopedAdapterTable> AdapterWithDnsServer(std::uint16_t port) {
  AdapterAddresses adapter;
  adapter.ifIndex = 7;
  adapter.adapterName = "{00000000-0000-0000-0000-000000000007}";
  AdapterAddress server;
  server.family = kAfInet;
  server.bytes = {127, 0, 0, 1};
  server.port = port;
  // A server outside loopback is never asked.
  AdapterAddress outside;
  outside.family = kAfInet;
  outside.bytes = {192, 0, 2, 53};
  adapter.dnsServers = {outside, server};
  return std::make_unique<ScopedAdapterTable>(std::vector<AdapterAddresses>{adapter});
}

DnsmasqServer::DnsmasqServer(const std::vector<std::string>& ptrRecords) {
  // A free port: bound and let go, then taken by the server.
  BindLoopbackUdp(&port_);
  std::vector<std::string> arguments{"--no-daemon", "--conf-file=/dev/null", "--no-resolv", "--no-hosts",
                                     "--pid-file=", "--port=" + std::to_string(port_),
                                     "--listen-address=127.0.0.1", "--bind-interfaces"};
  for (const std::string& record : ptrRecords) arguments.push_back("--ptr-record=" + record);
  process_ = std::make_unique<TestChildProcess>("/usr/sbin/dnsmasq", arguments);
  for (int i = 0; i < 500 && !PortTaken(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (!PortTaken(port_)) throw std::runtime_error("dnsmasq did not take its port");
  adapters_ = AdapterWithDnsServer(port_);
}

SilentDnsServer::SilentDnsServer() : socket_(BindLoopbackUdp(&port_)), adapters_(AdapterWithDnsServer(port_)) {}

bool SilentDnsServer::AwaitQuery(int timeoutMs) {
  pollfd entry{socket_.Get(), POLLIN, 0};
  return ::poll(&entry, 1, timeoutMs) == 1;
}

ScriptedDnsServer::ScriptedDnsServer(Answer answer)
    : socket_(BindLoopbackUdp(&port_)), adapters_(AdapterWithDnsServer(port_)) {
  thread_ = std::thread([this, answer = std::move(answer)] {
    std::vector<std::uint8_t> buffer(4096);
    while (!stop_) {
      pollfd entry{socket_.Get(), POLLIN, 0};
      if (::poll(&entry, 1, 20) != 1) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t got = ::recvfrom(socket_.Get(), buffer.data(), buffer.size(), 0,
                                     reinterpret_cast<sockaddr*>(&from), &length);
      if (got <= 0) continue;
      const std::vector<std::uint8_t> reply = answer(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + got));
      ::sendto(socket_.Get(), reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  });
}

ScriptedDnsServer::~ScriptedDnsServer() {
  stop_ = true;
  thread_.join();
}

}  // namespace quill::platform
