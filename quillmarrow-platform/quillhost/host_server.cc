#include "quillhost/host_server.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "platform/host_protocol.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace hp = platform::host_protocol;

// A peer that stops reading fails the frame being written to it after this
// long, rather than holding up the thread that writes (perhaps the driver's).
constexpr timeval kSendTimeout{10, 0};

// Out of descriptors or memory: accepting waits a little for connections to end.
bool IsResourceShortage(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

struct HostServer::Connection {
  Connection(int fd, PeerCredentials credentials, std::chrono::steady_clock::time_point firstFrameBy)
      : socket(fd),
        peer(credentials),
        account(credentials.uid == 0 ? PeerAccount::LocalSystem : PeerAccount::Other),
        firstFrameDeadline(firstFrameBy) {}
  ~Connection() { hp::CloseSocket(socket); }

  // A reply too large for one frame becomes an error reply; any other frame
  // that large is not sent. A frame left half-written ends the connection.
  bool Write(const json& message) {
    const std::string frame = message.contains("id") ? hp::EncodeReplyFrame(message) : hp::EncodeFrame(message);
    if (!hp::FitsFrame(frame)) return false;
    std::lock_guard lock(writeMutex);
    if (hp::WriteEncodedFrame(socket, frame)) return true;
    hp::ShutdownSocket(socket);
    return false;
  }

  const int socket;
  const PeerCredentials peer;
  const PeerAccount account;
  const std::chrono::steady_clock::time_point firstFrameDeadline;
  std::mutex writeMutex;
};

HostServer::HostServer(platform::ServiceManagerModel& model, std::string socketPath, std::string eventLogPath,
                       KernelDrivers* drivers, platform::FilteringEngineApi* engine, TrafficControl* traffic,
                       platform::ManualClock* clock, TestOps testOps, ProcessTable* processes,
                       platform::kernel::ScopedFilteringEngine* kernelEngine)
    : machine_{model, std::move(eventLogPath), drivers, engine, traffic, clock, testOps, {}, processes, kernelEngine},
      socketPath_(std::move(socketPath)) {}

HostServer::~HostServer() { Stop(); }

void HostServer::Start() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (socketPath_.empty() || socketPath_.size() >= sizeof address.sun_path) {
    throw std::runtime_error("socket path is empty or too long: " + socketPath_);
  }
  std::memcpy(address.sun_path, socketPath_.data(), socketPath_.size());
  platform::Win32Error probe = 0;
  if (const int other = hp::ConnectUnixSocket(socketPath_, probe); other >= 0) {
    hp::CloseSocket(other);
    throw std::runtime_error("another quillhost already listens on " + socketPath_);
  }
  struct stat existing {};
  if (::lstat(socketPath_.c_str(), &existing) == 0) {
    if (!S_ISSOCK(existing.st_mode)) {
      throw std::runtime_error("a file that is not a socket is in the way: " + socketPath_);
    }
    ::unlink(socketPath_.c_str());
  }
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Only the daemon's own account may drive the machine.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::umask(previous);
  if (bound != 0 || ::listen(listener_, SOMAXCONN) != 0) {
    const std::string reason = std::strerror(errno);
    hp::CloseSocket(listener_);
    listener_ = -1;
    throw std::runtime_error("cannot listen on " + socketPath_ + ": " + reason);
  }
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

void HostServer::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopped_ || listener_ < 0) return;
    stopped_ = true;
    hp::ShutdownSocket(listener_);
    for (const auto& connection : connections_) hp::ShutdownSocket(connection->socket);
  }
  waitingChanged_.notify_all();
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& worker : workers) worker.join();
  JoinRetiredWorkers();
  {
    std::lock_guard lock(mutex_);
    waiting_.clear();
    connections_.clear();
    liveLocalSystem_ = liveOther_ = 0;
  }
  hp::CloseSocket(listener_);
  ::unlink(socketPath_.c_str());
}

void HostServer::SetFirstFrameTimeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  firstFrameTimeout_ = timeout;
}

std::size_t& HostServer::LiveConnectionsOf(PeerAccount account) {
  return account == PeerAccount::LocalSystem ? liveLocalSystem_ : liveOther_;
}

void HostServer::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      JoinRetiredWorkers();
      Admit(fd);
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (!IsResourceShortage(errno)) return;  // the listener was shut down
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void HostServer::Admit(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    ::close(fd);
    return;
  }
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &kSendTimeout, sizeof kSendTimeout);
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    connection = std::make_shared<Connection>(
        fd, PeerCredentials{static_cast<std::uint32_t>(peer.pid), static_cast<std::uint32_t>(peer.uid)},
        std::chrono::steady_clock::now() + firstFrameTimeout_);
    if (stopped_) return;
    if (std::size_t& live = LiveConnectionsOf(connection->account); live < kMaxLiveConnections) {
      try {
        // A worker is made only when every idle one is promised to an
        // earlier connection, so workers stay within the live connections.
        if (idleWorkers_ <= waiting_.size()) workers_.emplace_back([this] { Work(); });
        connections_.push_back(connection);
        ++live;
        waiting_.push_back(connection);
        waitingChanged_.notify_one();
        return;
      } catch (const std::system_error&) {
        // No worker to serve it: refused like a connection beyond the limit.
      }
    }
  }
  connection->Write({{"id", nullptr}, {"error", platform::ERROR_NO_SYSTEM_RESOURCES}});
}

void HostServer::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleWorkers_;
    waitingChanged_.wait(lock, [this] { return stopped_ || !waiting_.empty(); });
    --idleWorkers_;
    if (stopped_) return;
    const auto connection = std::move(waiting_.front());
    waiting_.pop_front();
    lock.unlock();
    Serve(connection);
    lock.lock();
    if (idleWorkers_ >= kIdleWorkersKept && !stopped_) {
      RetireCurrentWorker();
      return;
    }
  }
}

void HostServer::RetireCurrentWorker() {
  const auto self = std::find_if(workers_.begin(), workers_.end(),
                                 [](const std::thread& worker) { return worker.get_id() == std::this_thread::get_id(); });
  retired_.push_back(std::move(*self));
  workers_.erase(self);
}

void HostServer::JoinRetiredWorkers() {
  std::vector<std::thread> retired;
  {
    std::lock_guard lock(mutex_);
    retired.swap(retired_);
  }
  for (auto& worker : retired) worker.join();
}

void HostServer::Serve(const std::shared_ptr<Connection>& connection) {
  {
    // Frames written from any thread fail quietly once the connection is gone.
    HostConnection served(machine_, connection->peer, [weak = std::weak_ptr<Connection>(connection)](const json& frame) {
      const auto alive = weak.lock();
      return alive && alive->Write(frame);
    });
    hp::FrameReader reader;
    json frame;
    if (hp::ReadFrameBefore(connection->socket, reader, frame, connection->firstFrameDeadline) &&
        served.Handle(frame)) {
      while (hp::ReadFrame(connection->socket, reader, frame) && served.Handle(frame)) {
      }
    }
  }
  hp::ShutdownSocket(connection->socket);
  std::lock_guard lock(mutex_);
  std::erase(connections_, connection);
  --LiveConnectionsOf(connection->account);
}

}  // namespace quill::host
