#include "platform/pipe_name_owner.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/posix_error.h"

namespace quill::platform {

namespace {

struct Owners {
  std::mutex mutex;
  std::map<std::string, std::weak_ptr<PipeNameOwner>> byPath;  // by socket path
};

Owners& AllOwners() {
  static Owners owners;
  return owners;
}

// A client's look at the lock (PipeNameHasOwner) holds it shared for a
// moment; a taker tries a few times before it calls the name owned.
UniqueFd TakeLock(const std::string& path) {
  UniqueFd lock(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
  if (!lock.IsValid()) return {};
  ::fchmod(lock.Get(), 0644);
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (::flock(lock.Get(), LOCK_EX | LOCK_NB) == 0) return lock;
    if (errno != EWOULDBLOCK) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

constexpr mode_t kNobodyWaitingMode = 0666;

Win32Error Listen(const std::string& path, UniqueFd* listener) {
  UniqueFd socket(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!socket.IsValid()) return Win32ErrorFromErrno(errno);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier owner. A client that comes before the
  // bind finds the name busy, as it has an owner.
  ::unlink(path.c_str());
  if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Win32ErrorFromErrno(errno);
  }
  // Any account may try to connect; the pipe's descriptor decides.
  ::chmod(path.c_str(), kNobodyWaitingMode);
  if (::listen(socket.Get(), kPipeQueuedClients - 1) != 0) return Win32ErrorFromErrno(errno);
  *listener = std::move(socket);
  return ERROR_SUCCESS;
}

}  // namespace

Win32Error PipeNameOwner::Join(const PipePaths& paths, bool firstInstance, std::uint32_t maxInstances,
                               std::shared_ptr<PipeNameOwner>* owner) {
  Owners& owners = AllOwners();
  std::lock_guard lock(owners.mutex);
  const auto found = owners.byPath.find(paths.socket);
  std::shared_ptr<PipeNameOwner> existing = found == owners.byPath.end() ? nullptr : found->second.lock();
  if (existing) {
    if (firstInstance) return ERROR_ACCESS_DENIED;
    if (existing->instances_ >= maxInstances) return ERROR_PIPE_BUSY;
  } else {
    if (::mkdir(paths.folder.c_str(), 0755) != 0 && errno != EEXIST) return Win32ErrorFromErrno(errno);
    UniqueFd nameLock = TakeLock(paths.lock);
    if (!nameLock.IsValid()) return ERROR_ACCESS_DENIED;
    existing = std::make_shared<PipeNameOwner>(paths, std::move(nameLock));
    owners.byPath[paths.socket] = existing;
  }
  ++existing->instances_;
  *owner = std::move(existing);
  return ERROR_SUCCESS;
}

Win32Error PipeNameOwner::BeginWaiting(std::shared_ptr<UniqueFd>* listener) {
  std::lock_guard lock(AllOwners().mutex);
  if (!listener_) {
    UniqueFd socket;
    if (const Win32Error error = Listen(paths_.socket, &socket); error != ERROR_SUCCESS) return error;
    listener_ = std::make_shared<UniqueFd>(std::move(socket));
  }
  if (waiting_++ == 0) ::chmod(paths_.socket.c_str(), kNobodyWaitingMode | kPipeWaitingModeBit);
  *listener = listener_;
  return ERROR_SUCCESS;
}

void PipeNameOwner::EndWaiting() {
  std::lock_guard lock(AllOwners().mutex);
  if (--waiting_ == 0) ::chmod(paths_.socket.c_str(), kNobodyWaitingMode);
}

void PipeNameOwner::Leave() {
  Owners& owners = AllOwners();
  std::lock_guard lock(owners.mutex);
  if (--instances_ != 0) return;
  // Closed here rather than with its last holder, so that queued and new
  // clients are refused at once.
  if (listener_) listener_->Reset();
  listener_.reset();
  ::unlink(paths_.socket.c_str());
  owners.byPath.erase(paths_.socket);
  // The lock goes with the last reference to this owner.
}

bool PipeNameHasOwner(const std::string& lockPath) {
  UniqueFd lock(::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC));
  if (!lock.IsValid()) return false;
  return ::flock(lock.Get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

}  // namespace quill::platform
