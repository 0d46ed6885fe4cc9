// The in-process installation of a LocalNetwork: each socket gets one end of
// a socketpair, and a thread serves the other end with a session, speaking
// the same frames as quillhost does on its socket.
#include <sys/socket.h>

#include <atomic>
#include <list>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/host_protocol.h"
#include "platform/local_network.h"

namespace quill::platform {
namespace {

namespace hp = host_protocol;

struct Channel {
  int fd = -1;
  std::atomic<bool> done{false};
  std::thread thread;
};

struct Installed {
  std::mutex mutex;
  LocalNetwork* network = nullptr;  // guarded by mutex
  std::list<Channel> channels;      // guarded by mutex
};

Installed& Installation() {
  static Installed installed;
  return installed;
}

void Serve(LocalNetwork& network, bool tcp, Channel& channel) {
  std::mutex writeMutex;
  const int fd = channel.fd;
  auto session = network.OpenSession(tcp, [fd, &writeMutex](const nlohmann::json& frame) {
    std::lock_guard lock(writeMutex);
    return hp::WriteFrame(fd, frame);
  });
  hp::FrameReader reader;
  nlohmann::json frame;
  while (hp::ReadFrame(fd, reader, frame) && session->Handle(frame)) {
  }
  session->Close();
  hp::ShutdownSocket(fd);
  channel.done.store(true);
}

void JoinChannels(std::list<Channel>& channels, bool all) {
  for (auto it = channels.begin(); it != channels.end();) {
    if (!all && !it->done.load()) {
      ++it;
      continue;
    }
    if (all) hp::ShutdownSocket(it->fd);
    it->thread.join();
    hp::CloseSocket(it->fd);
    it = channels.erase(it);
  }
}

}  // namespace

ScopedLocalNetwork::ScopedLocalNetwork(std::vector<LocalDevice> devices)
    : network_(std::make_unique<LocalNetwork>(std::move(devices))) {
  Installed& installed = Installation();
  std::lock_guard lock(installed.mutex);
  if (installed.network != nullptr) throw std::logic_error("a local network is installed already");
  installed.network = network_.get();
}

ScopedLocalNetwork::~ScopedLocalNetwork() {
  Installed& installed = Installation();
  std::list<Channel> channels;
  {
    std::lock_guard lock(installed.mutex);
    installed.network = nullptr;
    channels.splice(channels.end(), installed.channels);
  }
  JoinChannels(channels, true);
}

LocalNetwork* InstalledLocalNetwork() {
  Installed& installed = Installation();
  std::lock_guard lock(installed.mutex);
  return installed.network;
}

int ConnectInstalledLocalNetwork(bool tcp) {
  Installed& installed = Installation();
  std::lock_guard lock(installed.mutex);
  if (installed.network == nullptr) return -1;
  JoinChannels(installed.channels, false);
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return -2;
  Channel& channel = installed.channels.emplace_back();
  channel.fd = pair[1];
  channel.thread = std::thread(Serve, std::ref(*installed.network), tcp, std::ref(channel));
  return pair[0];
}

}  // namespace quill::platform
