#include "platform/pipe_end.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "platform/overlapped.h"
#include "platform/pipe_security.h"
#include "platform/process_descriptor.h"

namespace quill::platform {

namespace {

// SO_PEERPIDFD of newer kernels: the peer's process descriptor, taken when it
// connected.
constexpr int kSoPeerPidfd = 77;

UniqueFd PeerProcessDescriptor(int socket, pid_t pid) {
  int pidfd = -1;
  socklen_t length = sizeof pidfd;
  if (::getsockopt(socket, SOL_SOCKET, kSoPeerPidfd, &pidfd, &length) == 0 && pidfd >= 0) return UniqueFd(pidfd);
  // Older kernels: the descriptor of the pid as it is now.
  return OpenProcessDescriptor(static_cast<std::uint32_t>(pid));
}

}  // namespace

std::shared_ptr<PipeEnd> PipeEnd::Client(UniqueFd socket, std::uint32_t serverPid) {
  auto end = std::make_shared<PipeEnd>(false, nullptr, SecurityDescriptor{});
  end->state = State::Connected;
  end->socket = std::move(socket);
  end->peerPid = serverPid;
  return end;
}

std::shared_ptr<PipeEnd> PipeEnd::Server(std::shared_ptr<PipeNameOwner> name, SecurityDescriptor descriptor,
                                         std::shared_ptr<UniqueFd> listener) {
  auto end = std::make_shared<PipeEnd>(true, std::move(name), std::move(descriptor));
  end->listener = std::move(listener);
  return end;
}

void PipeEnd::TakeClient(UniqueFd client, const ucred& peer) {
  {
    std::lock_guard lock(mutex);
    peerProcess = PeerProcessDescriptor(client.Get(), peer.pid);
    peerPid = static_cast<std::uint32_t>(peer.pid);
    if (peerProcess.IsValid()) registration = PeerProcessRegistration(peerPid, peerProcess.Get());
    socket = std::move(client);
    listener.reset();
    state = State::Connected;
  }
  name->EndWaiting();
}

void PipeEnd::DropClient() {
  std::lock_guard lock(mutex);
  registration = PeerProcessRegistration();
  peerProcess.Reset();
  peerPid = 0;
  socket.Reset();
  state = State::Disconnected;
}

Win32Error PipeEnd::ConnectedSocket(int* fd) const {
  std::lock_guard lock(mutex);
  switch (state) {
    case State::Listening:
      return ERROR_PIPE_LISTENING;
    case State::Disconnected:
      return ERROR_PIPE_NOT_CONNECTED;
    case State::Connected:
      *fd = socket.Get();
      return ERROR_SUCCESS;
  }
  return ERROR_PIPE_NOT_CONNECTED;
}

PipeStep PipeConnectOperation::Step() {
  for (;;) {
    if (!candidate_.IsValid()) {
      if (std::optional<PipeStep> wait = AcceptCandidate()) return *wait;
    }
    if (std::optional<PipeStep> step = AdvanceCandidate()) return *step;
  }
}

std::optional<PipeStep> PipeConnectOperation::AcceptCandidate() {
  for (;;) {
    UniqueFd client(::accept4(listener_->Get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!client.IsValid()) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return PipeStep::Wait(listener_->Get(), POLLIN);
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return PipeStep::Done(NtStatusFromWin32(ERROR_NO_SYSTEM_RESOURCES));
    }
    socklen_t length = sizeof candidatePeer_;
    if (::getsockopt(client.Get(), SOL_SOCKET, SO_PEERCRED, &candidatePeer_, &length) != 0) continue;
    candidate_ = std::move(client);
    request_ = PipeAccessRequestReader();
    candidateDeadline_ = PipeStep::Clock::now() + std::chrono::milliseconds(kPipeRequestTimeoutMs);
    return std::nullopt;
  }
}

std::optional<PipeStep> PipeConnectOperation::AdvanceCandidate() {
  switch (request_.ReadFrom(candidate_.Get())) {
    case PipeAccessRequestReader::State::Incomplete:
      if (PipeStep::Clock::now() < candidateDeadline_) {
        return PipeStep::Wait(candidate_.Get(), POLLIN, candidateDeadline_);
      }
      break;
    case PipeAccessRequestReader::State::Broken:
      break;
    case PipeAccessRequestReader::State::Complete:
      if (!PipeAccessAllowed(end_->descriptor, candidatePeer_.uid, request_.DesiredAccess())) {
        AnswerPipeAccess(candidate_.Get(), ERROR_ACCESS_DENIED);
      } else if (AnswerPipeAccess(candidate_.Get(), ERROR_SUCCESS)) {
        end_->TakeClient(std::move(candidate_), candidatePeer_);
        return PipeStep::Done(STATUS_SUCCESS);
      }
      break;
  }
  candidate_.Reset();
  return std::nullopt;
}

}  // namespace quill::platform
