// The processes at the other end of this process's pipe connections.
//
// A pipe connection learns its peer's process descriptor when it connects.
// OpenProcess of that pid takes the connection's descriptor rather than
// looking the pid up again, so a peer that exited (and a new process that
// got its pid) is never mistaken for the one that connected.
#pragma once

#include <cstdint>

#include "platform/unique_fd.h"

namespace quill::platform {

// Records `pidfd` (the caller keeps its own) as the process of `pid` for as
// long as the registration lives. Move-only; the newest registration of a
// pid wins while it lives.
class PeerProcessRegistration {
 public:
  PeerProcessRegistration() = default;
  PeerProcessRegistration(std::uint32_t pid, int pidfd);
  ~PeerProcessRegistration();
  PeerProcessRegistration(PeerProcessRegistration&& other) noexcept;
  PeerProcessRegistration& operator=(PeerProcessRegistration&& other) noexcept;
  PeerProcessRegistration(const PeerProcessRegistration&) = delete;
  PeerProcessRegistration& operator=(const PeerProcessRegistration&) = delete;

 private:
  void Drop();
  std::uint64_t id_ = 0;
};

// A duplicate of the descriptor of the newest live registration of `pid`;
// an invalid UniqueFd when there is none.
UniqueFd DuplicatePeerProcess(std::uint32_t pid);

}  // namespace quill::platform
