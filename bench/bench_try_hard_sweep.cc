// The try-hard sweep over 256 candidates with 12 open ports each, 32
// threads, on the in-process simulated network, against a bare loop on the
// same pool and stand-in sockets that sends the same queries, makes the
// same connects and NetAPI calls and receives the same replies with the
// same waits: the ratio shows what the sweep's own work (records, metadata,
// deduplication) costs over the exchanges themselves.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "common/ptr_lookup.h"
#include "discovery/active_discovery.h"
#include "discovery/dns_messages.h"
#include "dns_message_writer.h"
#include "discovery/nbns_node_status.h"
#include "discovery/ssdp_search.h"
#include "discovery/ws_discovery_probe.h"
#include "local_network_fixture.h"
#include "platform/local_network.h"
#include "platform/netapi.h"
#include "platform/sockets.h"
#include "platform/text.h"
#include "platform/thread_impersonation.h"
#include "world_size.h"

namespace {

namespace pf = quill::platform;

constexpr int kTimeoutMs = 800;  // the sweep's default
constexpr int kThreads = 32;
const std::vector<std::uint16_t> kPorts = {22, 80, 139, 443, 445, 3389, 5000, 5357, 8008, 8009, 8080, 8443};

int Candidates() { return quill::bench::WorldSize(256, 8); }

pf::Ipv4Address AddressOf(int i) { return {10, 50, static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}; }
std::uint32_t HostOrder(const pf::Ipv4Address& a) {
  return (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
}

std::string ReverseName(const pf::Ipv4Address& a) {
  return std::to_string(a[3]) + "." + std::to_string(a[2]) + "." + std::to_string(a[1]) + "." +
         std::to_string(a[0]) + ".in-addr.arpa";
}

// The host's name and model, answering both unicast mDNS questions.
std::vector<std::uint8_t> MdnsAnswer(int i) {
  const std::string host = "host-" + std::to_string(i);
  return quill::testing::DnsMessageWriter(2)
      .Ptr(ReverseName(AddressOf(i)), host + ".local")
      .Txt(host + "._device-info._tcp.local", {"model=Bench " + std::to_string(i)})
      .Bytes();
}

std::unique_ptr<pf::ScopedLocalNetwork> Network() {
  std::vector<pf::LocalDevice> devices;
  for (int i = 0; i < Candidates(); ++i) {
    pf::LocalDevice device = quill::testing::Device(AddressOf(i));
    for (const std::uint16_t port : kPorts) device.tcp[port] = pf::LocalTcpPortState::Open;
    device.udp[137] = {quill::testing::EchoedId(quill::testing::NbnsNodeStatusAnswer({{"HOST-" + std::to_string(i)}}))};
    device.udp[5353] = {quill::testing::EchoedId(MdnsAnswer(i))};
    devices.push_back(std::move(device));
  }
  return std::make_unique<pf::ScopedLocalNetwork>(std::move(devices));
}

class Socket {
 public:
  explicit Socket(int type) : s_(pf::OpenSocket(pf::kAfInet, type, 0)) {
    const std::uint32_t timeout = kTimeoutMs;
    pf::SetSocketOption(s_, pf::kSolSocket, pf::kSoRcvTimeo, &timeout, sizeof timeout);
  }
  ~Socket() { pf::CloseSocket(s_); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  pf::SocketHandle Get() const { return s_; }

 private:
  pf::SocketHandle s_;
};

int ReceiveAll(pf::SocketHandle s, std::size_t bufferSize, int atMost) {
  std::vector<std::uint8_t> buffer(bufferSize);
  int count = 0;
  while (count < atMost && pf::ReceiveFrom(s, buffer, nullptr) > 0) ++count;
  return count;
}

bool Connect(const pf::Ipv4Address& address, std::uint16_t port) {
  Socket s(pf::kSockStream);
  pf::SetNonBlocking(s.Get(), true);
  if (pf::ConnectSocket(s.Get(), {address, port}) == 0) return true;
  pf::SocketSet write;
  write.Add(s.Get());
  const pf::SocketTimeValue wait{0, kTimeoutMs * 1000L};
  if (pf::SelectSockets(nullptr, &write, nullptr, &wait) != 1) return false;
  int error = 0;
  int length = sizeof error;
  return pf::GetSocketOption(s.Get(), pf::kSolSocket, pf::kSoError, &error, &length) == 0 && error == 0;
}

void Send(pf::SocketHandle s, std::span<const std::uint8_t> bytes, const pf::Ipv4Endpoint& to) {
  pf::SendTo(s, bytes, to);
}

// The exchanges of one candidate, as the sweep makes them.
int BareCandidate(int i) {
  const pf::Ipv4Address address = AddressOf(i);
  int replies = 0;
  std::array<std::uint8_t, 16> bytes16{address[0], address[1], address[2], address[3]};
  benchmark::DoNotOptimize(quill::QueryPtrName(4, bytes16, {}));
  {
    Socket s(pf::kSockDgram);
    const auto request = quill::BuildNbnsNodeStatusRequest(0x1234);
    Send(s.Get(), request, {address, 137});
    replies += ReceiveAll(s.Get(), 576, 1);
  }
  if (Connect(address, 445)) {
    pf::ScopedAnonymousImpersonation anonymous;
    const std::u16string server = quill::platform::Utf8ToUtf16(fmt::format("\\\\{}.{}.{}.{}", address[0], address[1], address[2], address[3]));
    std::uint8_t* buffer = nullptr;
    if (pf::NetServerGetInfo(server.c_str(), 101, &buffer) == 0) pf::NetApiBufferFree(buffer);
    if (pf::NetWkstaGetInfo(server.c_str(), 100, &buffer) == 0) pf::NetApiBufferFree(buffer);
  }
  const std::string reverse = ReverseName(address);
  {
    Socket s(pf::kSockDgram);
    Send(s.Get(), *quill::BuildDnsPointerQuery(reverse), {{224, 0, 0, 252}, 5355});
    replies += ReceiveAll(s.Get(), 1500, 512);
  }
  {
    Socket s(pf::kSockDgram);
    Send(s.Get(), *quill::BuildUnicastMdnsQuestion(reverse, 12), {address, 5353});
    replies += ReceiveAll(s.Get(), 1500, 1);
    Send(s.Get(), *quill::BuildUnicastMdnsQuestion("host-" + std::to_string(i) + "._device-info._tcp.local", 16),
         {address, 5353});
    replies += ReceiveAll(s.Get(), 1500, 1);
  }
  for (const std::uint16_t port : kPorts) replies += Connect(address, port);
  return replies;
}

// The three multicast sweeps after the candidates.
void BareSweeps() {
  const std::string_view search = quill::SsdpSearchRequest();
  {
    Socket s(pf::kSockDgram);
    Send(s.Get(), std::span(reinterpret_cast<const std::uint8_t*>(search.data()), search.size()),
         {{239, 255, 255, 250}, 1900});
    // The search's listening window.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1250);
    while (std::chrono::steady_clock::now() < until) ReceiveAll(s.Get(), 2048, 512);
  }
  {
    Socket s(pf::kSockDgram);
    Send(s.Get(), *quill::BuildDnsPointerQuery("_services._dns-sd._udp.local"), {{224, 0, 0, 251}, 5353});
    ReceiveAll(s.Get(), 1500, 512);
  }
  {
    Socket s(pf::kSockDgram);
    const std::string probe = quill::WsDiscoveryProbeMessage(quill::NewProbeMessageId());
    Send(s.Get(), std::span(reinterpret_cast<const std::uint8_t*>(probe.data()), probe.size()),
         {{239, 255, 255, 250}, 3702});
    ReceiveAll(s.Get(), 4096, 512);
  }
}

void Finish(benchmark::State& state) {
  state.counters["candidates_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * Candidates(), benchmark::Counter::kIsRate);
}

void BM_BareExchanges(benchmark::State& state) {
  pf::EnsureWinsockStarted();
  const auto network = Network();
  std::atomic<int> replies{0};
  for (auto _ : state) {
    replies = 0;
    quill::RunParallel(static_cast<std::size_t>(Candidates()), kThreads, {},
                       [&](std::size_t i) { replies += BareCandidate(static_cast<int>(i)); });
    BareSweeps();
  }
  // An NBNS reply, two mDNS replies and twelve connects per candidate.
  state.counters["answered_share"] = replies.load() / (Candidates() * 15.0);
  if (replies == 0) state.SkipWithError("nothing was answered");
  Finish(state);
}
BENCHMARK(BM_BareExchanges)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_TryHard(benchmark::State& state) {
  pf::EnsureWinsockStarted();
  const auto network = Network();
  quill::ActiveDiscovery discovery;
  quill::TryHardDiscoveryOptions options;
  options.hasRange = true;
  options.startAddress = HostOrder(AddressOf(0));
  options.endAddress = HostOrder(AddressOf(Candidates() - 1));
  options.probeTimeoutMs = kTimeoutMs;
  options.parallelism = kThreads;
  std::size_t records = 0;
  for (auto _ : state) {
    const auto found = discovery.TryHard({}, std::chrono::system_clock::now(), options, {});
    records = found.size();
  }
  // nbns, mdns and ten tcpConnect records per candidate: the three
  // "http-alt" ports carry the same facts, so repeats removal keeps one.
  state.counters["recorded_share"] = static_cast<double>(records) / (Candidates() * 12.0);
  if (records == 0) state.SkipWithError("nothing was recorded");
  Finish(state);
}
BENCHMARK(BM_TryHard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_TryHard/iterations:2/real_time", "BM_BareExchanges/iterations:2/real_time", "candidates_per_second"}});
}
