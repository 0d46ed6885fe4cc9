// The state behind a PipeHandle (platform/named_pipe.h): one end of a pipe,
// its socket, its peer and its transfers; and the pending connect of a
// server end.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/folder_security.h"
#include "platform/peer_processes.h"
#include "platform/pipe_handshake.h"
#include "platform/pipe_io.h"
#include "platform/pipe_name_owner.h"
#include "platform/unique_fd.h"

namespace quill::platform {

struct PipeEnd {
  enum class State { Listening, Connected, Disconnected };

  // A client end, connected on `socket` to the server process `serverPid`.
  static std::shared_ptr<PipeEnd> Client(UniqueFd socket, std::uint32_t serverPid);
  // A server instance of `name` waiting on `listener`.
  static std::shared_ptr<PipeEnd> Server(std::shared_ptr<PipeNameOwner> name, SecurityDescriptor descriptor,
                                         std::shared_ptr<UniqueFd> listener);

  // Server end: the admitted client on `socket` is now the peer.
  void TakeClient(UniqueFd socket, const ucred& peer);
  // Server end: drops the client (its transfers have ended).
  void DropClient();
  // The connected socket, or the error a transfer of this end gets.
  Win32Error ConnectedSocket(int* fd) const;

  const bool server;
  const std::shared_ptr<PipeOperationSet> operations = std::make_shared<PipeOperationSet>();
  const std::shared_ptr<PipeNameOwner> name;  // server end
  const SecurityDescriptor descriptor;        // server end

  mutable std::mutex mutex;
  State state = State::Listening;        // mutex
  UniqueFd socket;                       // mutex; closed only while no transfer runs
  std::shared_ptr<UniqueFd> listener;    // mutex; server end while listening
  std::uint32_t peerPid = 0;             // mutex
  UniqueFd peerProcess;                  // mutex; server end: the client's pidfd
  PeerProcessRegistration registration;  // mutex

  PipeEnd(bool server, std::shared_ptr<PipeNameOwner> name, SecurityDescriptor descriptor)
      : server(server), name(std::move(name)), descriptor(std::move(descriptor)) {}
};

// ConnectNamedPipe's operation: accepts clients off the listener until one
// passes the handshake and the descriptor's check. A refused client gets its
// answer and is closed; one that sends no well-formed request within
// kPipeRequestTimeoutMs is dropped. The handshake never blocks: a client is
// waited for like any transfer.
class PipeConnectOperation final : public PipeOperation {
 public:
  PipeConnectOperation(std::shared_ptr<PipeEnd> end, std::shared_ptr<UniqueFd> listener, Overlapped* overlapped)
      : PipeOperation(overlapped, end->operations), end_(std::move(end)), listener_(std::move(listener)) {}
  PipeStep Step() override;

 private:
  std::uint32_t Bytes() const override { return 0; }
  // Accepts the next client as the candidate; a step when none is there.
  std::optional<PipeStep> AcceptCandidate();
  // Goes on with the candidate's handshake; nothing once it was dropped.
  std::optional<PipeStep> AdvanceCandidate();

  const std::shared_ptr<PipeEnd> end_;
  const std::shared_ptr<UniqueFd> listener_;
  // The client in its handshake; only the claimer touches these.
  UniqueFd candidate_;
  ucred candidatePeer_{};
  PipeAccessRequestReader request_;
  PipeStep::Clock::time_point candidateDeadline_;
};

}  // namespace quill::platform
