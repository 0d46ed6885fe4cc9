// The connect handshake of a pipe's socket, which lets an open learn whether
// the pipe's descriptor admits it. Every length is fixed:
//   client -> server: 8 bytes, u32 magic 0x50495051 ("QPIP"), u32 desired access
//   server -> client: 4 bytes, u32 Win32 error: ERROR_SUCCESS or ERROR_ACCESS_DENIED
// all little-endian. A server closes a refused client after its answer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t kPipeHandshakeMagic = 0x50495051;
// How long a server waits for a client's request, and a client for the
// answer (longer: its server may first be dropping a silent client).
inline constexpr int kPipeRequestTimeoutMs = 1000;
inline constexpr int kPipeAnswerTimeoutMs = 3000;

// Client side: sends the request and reads the answer. ERROR_SUCCESS,
// ERROR_ACCESS_DENIED, or ERROR_PIPE_BUSY when the server does not answer
// in time or answers something else.
Win32Error RequestPipeAccess(int fd, std::uint32_t desiredAccess);

// Server side: collects a client's request off its non-blocking socket, as
// much as has arrived at each call (the caller keeps the time).
class PipeAccessRequestReader {
 public:
  enum class State { Incomplete, Complete, Broken };
  // Broken: the client ended, failed or sent a wrong magic.
  State ReadFrom(int fd);
  // Once Complete.
  std::uint32_t DesiredAccess() const;

 private:
  std::array<std::uint8_t, 8> bytes_{};
  std::size_t have_ = 0;
};

// Server side: the answer; false when it could not be sent whole at once.
bool AnswerPipeAccess(int fd, Win32Error answer);

}  // namespace quill::platform
