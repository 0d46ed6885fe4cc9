// One 64-byte message round trip over a named pipe between two processes
// (this one the client: an overlapped write, then an overlapped read waited
// for with GetOverlappedResult; the peer program echoes with the same
// calls), against a bare round trip of the same 64 bytes each way over a
// Unix socketpair to a forked echo process, in the same run, both in
// wall-clock time. A ratio of 0.67 or more means the pipe is within 1.5x of
// the socketpair.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "baseline_ratio.h"
#include "pipe_round_trip_benchmark.h"
#include "platform/named_pipe.h"
#include "platform/overlapped.h"
#include "platform/socket_pair_echo.h"
#include "platform/sync.h"
#include "platform/test_child_process.h"
#include "platform/text.h"

namespace {

namespace platform = quill::platform;

constexpr std::uint32_t kMessageBytes = 64;
constexpr char kPipeName[] = "\\\\.\\pipe\\bench-round-trip";

platform::SocketPairEcho* socket_echo = nullptr;
platform::PipeHandle* client_pipe = nullptr;

void BM_PipeRoundTrip(benchmark::State& state) {
  if (quill::bench::RunPipeRoundTrips<kMessageBytes>(state, *client_pipe)) {
    state.SetBytesProcessed(state.iterations() * 2 * kMessageBytes);
  }
}
BENCHMARK(BM_PipeRoundTrip)->UseRealTime();

void BM_SocketPairRoundTrip(benchmark::State& state) {
  std::array<std::uint8_t, kMessageBytes> message{};
  std::array<std::uint8_t, kMessageBytes> reply{};
  for (auto _ : state) {
    if (!socket_echo->RoundTrip(message, reply)) {
      state.SkipWithError("socketpair round trip failed");
      return;
    }
  }
  state.SetBytesProcessed(state.iterations() * 2 * kMessageBytes);
}
BENCHMARK(BM_SocketPairRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The echo process is forked while this process has no other thread.
  platform::SocketPairEcho echo(platform::EchoPeer::Process);
  socket_echo = &echo;
  std::string root = (std::filesystem::temp_directory_path() / "quill-bench-pipes-XXXXXX").string();
  if (mkdtemp(root.data()) == nullptr) return 1;
  setenv("QUILL_ROOT", root.c_str(), 1);
  int result = 1;
  {
    platform::TestChildProcess peer(QUILL_PIPE_ECHO_PEER, {kPipeName});
    platform::PipeHandle pipe;
    if (peer.ReadLine(10000) == "ready" &&
        platform::OpenPipe(platform::Utf8ToUtf16(kPipeName), 0xC0000000, platform::FILE_FLAG_OVERLAPPED, &pipe) ==
            platform::ERROR_SUCCESS) {
      client_pipe = &pipe;
      result = quill::bench::RunWithRatios(
          argc, argv,
          {{"BM_PipeRoundTrip/real_time", "BM_SocketPairRoundTrip/real_time", "bytes_per_second", ">= 0.67"}});
    } else {
      std::fprintf(stderr, "the pipe peer did not start\n");
    }
  }
  std::filesystem::remove_all(root);
  return result;
}
