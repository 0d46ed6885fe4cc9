// The service's UI pipe server in process, its clients in this process:
// (1) a Ping/Pong round trip through the real server against the bare pipe
// round trip of 64 bytes to an echo process (as bench_pipe_round_trip), in
// the same run; a ratio of 0.5 or more means the server is within 2x of the
// bare pipe. (2) A "say_hello" request through the desktop program's client
// library (its frame codec, server check, pipe lock and deadlines) against
// the same bare round trip; goal 0.5 or more. (3) One event broadcast to 8 connected sessions: the time until
// the last session has read it.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "baseline_ratio.h"
#include "fake_service_manager.h"
#include "pipe_round_trip_benchmark.h"
#include "pipes/named_pipe_server.h"
#include "platform/named_pipe.h"
#include "platform/overlapped.h"
#include "platform/sync.h"
#include "platform/test_child_process.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "service_client/service_client.h"
#include "spdlog/sinks/null_sink.h"
#include "ui/frame.h"
#include "ui_test_client.h"

namespace {

namespace platform = quill::platform;
using quill::testing::UiTestClient;

constexpr std::uint32_t kMessageBytes = 64;
constexpr char kEchoPipeName[] = "\\\\.\\pipe\\bench-ui-bare-round-trip";
constexpr int kBroadcastSessions = 8;

quill::NamedPipeServer* server = nullptr;
platform::PipeHandle* echo_pipe = nullptr;

quill::PipeClientAdmission AdmitAnyClient(const platform::PipeHandle& pipe, std::string&) {
  quill::PipeClientAdmission admission;
  admission.admitted = true;
  pipe.ClientProcessId(&admission.pid);
  return admission;
}

void CountRoundTrips(benchmark::State& state) {
  state.counters["round_trips_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BarePipeRoundTrip(benchmark::State& state) {
  if (quill::bench::RunPipeRoundTrips<kMessageBytes>(state, *echo_pipe)) CountRoundTrips(state);
}
BENCHMARK(BM_BarePipeRoundTrip)->UseRealTime();

void BM_UiPingRoundTrip(benchmark::State& state) {
  UiTestClient client(quill::kUiPipeName);
  const auto ping = quill::ui::BuildFrame(quill::testing::MakeEnvelope(quill::ui::EnvelopeKind::Ping), 1, {});
  for (auto _ : state) {
    if (!client.SendBytes(ping) || !client.Receive()) {
      state.SkipWithError("UI ping round trip failed");
      return;
    }
  }
  CountRoundTrips(state);
}
BENCHMARK(BM_UiPingRoundTrip)->UseRealTime();

void BM_ClientLibrarySayHello(benchmark::State& state) {
  quill::ui_lib::ServiceClientOptions options;
  options.logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
  quill::ui_lib::ServiceClient client(options);
  client.start_connection_task();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!client.connection_state().connected && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  for (auto _ : state) {
    if (!client.call("say_hello", "Quill").ok()) {
      state.SkipWithError("say_hello through the client library failed");
      return;
    }
  }
  CountRoundTrips(state);
}
BENCHMARK(BM_ClientLibrarySayHello)->UseRealTime();


// Readers of 8 sessions; each counts the events it has read.
class BroadcastReaders {
 public:
  BroadcastReaders() {
    for (int i = 0; i < kBroadcastSessions; ++i) {
      clients_.push_back(std::make_unique<UiTestClient>(quill::kUiPipeName));
      // A Ping answered: the session is up before the first broadcast.
      clients_.back()->Send(quill::testing::MakeEnvelope(quill::ui::EnvelopeKind::Ping));
      clients_.back()->Receive();
    }
    for (auto& client : clients_) {
      readers_.emplace_back([this, &client] {
        while (client->Receive(std::chrono::hours(1))) {
          {
            std::lock_guard lock(lock_);
            ++read_;
          }
          changed_.notify_all();
        }
      });
    }
  }
  ~BroadcastReaders() {
    for (auto& client : clients_) client->Close();
    for (auto& reader : readers_) reader.join();
  }
  // Waits until every session has read `events` events in all.
  void WaitForReads(std::uint64_t events) {
    std::unique_lock lock(lock_);
    changed_.wait(lock, [&] { return read_ >= events * kBroadcastSessions; });
  }

 private:
  std::vector<std::unique_ptr<UiTestClient>> clients_;
  std::vector<std::thread> readers_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::uint64_t read_ = 0;
};

void BM_BroadcastToEightSessions(benchmark::State& state) {
  BroadcastReaders readers;
  const std::string body = R"({"domain":"apps","revision":1,"keys":["list"]})";
  std::uint64_t sent = 0;
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    server->BroadcastEvent("state.changed", body);
    readers.WaitForReads(++sent);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
  }
}
BENCHMARK(BM_BroadcastToEightSessions)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  platform::TestMachine machine;
  setenv("QUILL_ROOT", machine.RootHostPath().c_str(), 1);
  platform::TestChildProcess peer(QUILL_PIPE_ECHO_PEER, {kEchoPipeName});
  platform::PipeHandle pipe;
  if (peer.ReadLine(10000) != "ready" ||
      platform::OpenPipe(platform::Utf8ToUtf16(kEchoPipeName), 0xC0000000, platform::FILE_FLAG_OVERLAPPED, &pipe) !=
          platform::ERROR_SUCCESS) {
    std::fprintf(stderr, "the pipe peer did not start\n");
    return 1;
  }
  echo_pipe = &pipe;
  quill::NamedPipeServer uiServer(AdmitAnyClient);
  uiServer.Start(std::chrono::steady_clock::now());
  server = &uiServer;
  // The client library checks that the pipe's server is the running
  // service: here that is this process.
  quill::ui_lib::testing::FakeServiceManager manager;
  platform::PipeHandle probe;
  std::uint32_t ownPid = 0;
  while (platform::OpenPipe(quill::kUiPipeName, 0xC0000000, 0, &probe) != platform::ERROR_SUCCESS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  probe.ServerProcessId(&ownPid);
  probe.Close();
  manager.SetStatus(quill::ui_lib::testing::FakeServiceManager::Running(ownPid));
  return quill::bench::RunWithRatios(argc, argv,
                                     {{"BM_UiPingRoundTrip/real_time", "BM_BarePipeRoundTrip/real_time",
                                       "round_trips_per_second", ">= 0.5"},
                                      {"BM_ClientLibrarySayHello/real_time", "BM_BarePipeRoundTrip/real_time",
                                       "round_trips_per_second", ">= 0.5"}});
}
