// The SSDP search over 512 answers of the in-process simulated network (no
// description fetches), against a bare loop on a stand-in socket that sends
// the same M-SEARCH and receives the same 512 datagrams: the ratio shows
// what reading answers into records costs over receiving them at all.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "baseline_ratio.h"
#include "discovery/active_discovery.h"
#include "discovery/ssdp_search.h"
#include "platform/local_network.h"
#include "platform/sockets.h"

namespace {

constexpr int kAnswers = 512;

std::vector<std::uint8_t> Answer(int i) {
  const std::string text = "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: http://192.168.7." +
                           std::to_string(i % 250 + 1) + ":49152/rootDesc.xml\r\nSERVER: Linux/6.1 UPnP/1.1 bench/1.0\r\n"
                           "ST: urn:schemas-upnp-org:device:MediaRenderer:1\r\nUSN: uuid:4d696e69-444c-164e-9d41-" +
                           std::to_string(100000000000 + i) + "::urn:schemas-upnp-org:device:MediaRenderer:1\r\n\r\n";
  return {text.begin(), text.end()};
}

// One device in the SSDP group that answers every search with 512 datagrams.
std::unique_ptr<quill::platform::ScopedLocalNetwork> Network() {
  quill::platform::LocalDevice device;
  device.address = {192, 168, 7, 1};
  device.groups.push_back({239, 255, 255, 250});
  for (int i = 0; i < kAnswers; ++i) device.udp[1900].push_back(quill::platform::LocalUdpAnswer{Answer(i)});
  return std::make_unique<quill::platform::ScopedLocalNetwork>(std::vector{device});
}

void Finish(benchmark::State& state, std::size_t records) {
  state.counters["records_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kAnswers, benchmark::Counter::kIsRate);
  if (records != kAnswers) state.SkipWithError("not every answer arrived");
}

void BM_BareReceive(benchmark::State& state) {
  quill::platform::EnsureWinsockStarted();
  const auto network = Network();
  const std::string_view search = quill::SsdpSearchRequest();
  std::size_t received = 0;
  for (auto _ : state) {
    const auto socket = quill::platform::OpenSocket(quill::platform::kAfInet, quill::platform::kSockDgram,
                                                    quill::platform::kIpprotoUdp);
    const std::uint32_t timeoutMs = 450;
    quill::platform::SetSocketOption(socket, quill::platform::kSolSocket, quill::platform::kSoRcvTimeo, &timeoutMs,
                                     sizeof timeoutMs);
    quill::platform::SendTo(socket, std::span(reinterpret_cast<const std::uint8_t*>(search.data()), search.size()),
                            {{239, 255, 255, 250}, 1900});
    std::vector<std::uint8_t> buffer(2048);
    received = 0;
    quill::platform::Ipv4Endpoint from;
    while (received < kAnswers &&
           quill::platform::ReceiveFrom(socket, std::span(buffer.data(), 2047), &from) > 0) {
      ++received;
      benchmark::DoNotOptimize(buffer.data());
    }
    quill::platform::CloseSocket(socket);
  }
  Finish(state, received);
}
BENCHMARK(BM_BareReceive)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchSsdp(benchmark::State& state) {
  quill::platform::EnsureWinsockStarted();
  const auto network = Network();
  const auto now = std::chrono::system_clock::now();
  std::size_t records = 0;
  for (auto _ : state) {
    const auto found = quill::SearchSsdp(now, 450, false);
    records = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  Finish(state, records);
}
BENCHMARK(BM_SearchSsdp)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv, {{"BM_SearchSsdp/real_time", "BM_BareReceive/real_time", "records_per_second"}});
}
