#include "platform/peer_processes.h"

#include <fcntl.h>

#include <map>
#include <mutex>
#include <utility>

namespace quill::platform {
namespace {

struct Entry {
  std::uint32_t pid;
  UniqueFd pidfd;
};

struct Registry {
  std::mutex mutex;
  std::uint64_t nextId = 1;
  std::map<std::uint64_t, Entry> entries;  // by registration id: newest last
};

Registry& Peers() {
  static Registry registry;
  return registry;
}

}  // namespace

PeerProcessRegistration::PeerProcessRegistration(std::uint32_t pid, int pidfd) {
  UniqueFd own(::fcntl(pidfd, F_DUPFD_CLOEXEC, 0));
  if (!own.IsValid()) {
    return;  // without a descriptor OpenProcess looks the pid up itself
  }
  Registry& registry = Peers();
  std::lock_guard lock(registry.mutex);
  id_ = registry.nextId++;
  registry.entries.emplace(id_, Entry{pid, std::move(own)});
}

PeerProcessRegistration::~PeerProcessRegistration() { Drop(); }

PeerProcessRegistration::PeerProcessRegistration(PeerProcessRegistration&& other) noexcept
    : id_(std::exchange(other.id_, 0)) {}

PeerProcessRegistration& PeerProcessRegistration::operator=(PeerProcessRegistration&& other) noexcept {
  if (this != &other) {
    Drop();
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void PeerProcessRegistration::Drop() {
  if (id_ == 0) {
    return;
  }
  Registry& registry = Peers();
  std::lock_guard lock(registry.mutex);
  registry.entries.erase(std::exchange(id_, 0));
}

UniqueFd DuplicatePeerProcess(std::uint32_t pid) {
  Registry& registry = Peers();
  std::lock_guard lock(registry.mutex);
  for (auto it = registry.entries.rbegin(); it != registry.entries.rend(); ++it) {
    if (it->second.pid == pid) {
      return UniqueFd(::fcntl(it->second.pidfd.Get(), F_DUPFD_CLOEXEC, 0));
    }
  }
  return UniqueFd();
}

}  // namespace quill::platform
