// The benchmark loop of message round trips over a pipe to an echo peer,
// shared by the pipe benchmarks.
#pragma once

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "pipe_message_round_trip.h"
#include "platform/sync.h"

namespace quill::bench {

// The benchmark loop of `bytes`-byte round trips over `pipe`; false (and the
// state's error) when one failed.
template <std::size_t bytes>
bool RunPipeRoundTrips(benchmark::State& state, platform::PipeHandle& pipe) {
  std::array<std::uint8_t, bytes> message{};
  std::array<std::uint8_t, bytes> reply{};
  platform::Event event(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &event;
  for (auto _ : state) {
    if (!PipeMessageRoundTrip(pipe, message, reply, overlapped)) {
      state.SkipWithError("pipe round trip failed");
      return false;
    }
  }
  return true;
}

}  // namespace quill::bench
