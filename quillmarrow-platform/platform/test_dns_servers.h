// For tests only (library quill_platform_testing).
// Loopback DNS peers of the reverse-lookup tests: dnsmasq as a real server,
// a UDP socket that never answers, and a scripted server that answers each
// query with bytes made from it. Each names itself to the machine as the
// DNS server of one adapter for its lifetime.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/ip_adapters.h"
#include "platform/test_child_process.h"
#include "platform/unique_fd.h"

namespace quill::platform {

// A UDP socket bound to 127.0.0.1 at a free port.
UniqueFd BindLoopbackUdp(std::uint16_t* port);

// The machine's one adapter, with 127.0.0.1:`port` as its DNS server.
std::unique_ptr<ScopedAdapterTable> AdapterWithDnsServer(std::uint16_t port);

class DnsmasqServer {
 public:
  // `ptrRecords`: "4.3.2.10.in-addr.arpa,name" texts. Returns once the
  // server holds its port.
  explicit DnsmasqServer(const std::vector<std::string>& ptrRecords);
  std::uint16_t Port() const { return port_; }

 private:
  std::uint16_t port_ = 0;
  std::unique_ptr<TestChildProcess> process_;
  std::unique_ptr<ScopedAdapterTable> adapters_;
};

class SilentDnsServer {
 public:
  SilentDnsServer();
  // Whether a query arrived within `timeoutMs`.
  bool AwaitQuery(int timeoutMs);

 private:
  std::uint16_t port_ = 0;
  UniqueFd socket_;
  std::unique_ptr<ScopedAdapterTable> adapters_;
};

class ScriptedDnsServer {
 public:
  using Answer = std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& query)>;
  explicit ScriptedDnsServer(Answer answer);
  ~ScriptedDnsServer();

 private:
  std::uint16_t port_ = 0;
  UniqueFd socket_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::unique_ptr<ScopedAdapterTable> adapters_;
};

}  // namespace quill::platform
