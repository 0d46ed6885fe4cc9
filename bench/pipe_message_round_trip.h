// One message's round trip over a pipe to an echo peer: an overlapped write,
// then overlapped reads until the whole reply is back, each waited for with
// GetOverlappedResult (the baseline of the pipe benchmarks).
#pragma once

#include <cstdint>
#include <span>

#include "platform/named_pipe.h"
#include "platform/overlapped.h"

namespace quill::bench {

inline platform::Win32Error FinishOverlapped(platform::Win32Error started, platform::Overlapped& overlapped,
                                             std::uint32_t* bytes) {
  if (started != platform::ERROR_IO_PENDING) return started;
  return platform::GetOverlappedResult(overlapped, bytes, platform::INFINITE);
}

// False when a write or read failed. `reply` has the size of `message`.
inline bool PipeMessageRoundTrip(platform::PipeHandle& pipe, std::span<const std::uint8_t> message,
                                 std::span<std::uint8_t> reply, platform::Overlapped& overlapped) {
  const auto size = static_cast<std::uint32_t>(message.size());
  std::uint32_t put = 0;
  if (FinishOverlapped(pipe.Write(message.data(), size, &put, &overlapped), overlapped, &put) !=
      platform::ERROR_SUCCESS) {
    return false;
  }
  for (std::uint32_t done = 0; done < size;) {
    std::uint32_t got = 0;
    if (FinishOverlapped(pipe.Read(reply.data() + done, size - done, &got, &overlapped), overlapped, &got) !=
        platform::ERROR_SUCCESS) {
      return false;
    }
    done += got;
  }
  return true;
}

}  // namespace quill::bench
