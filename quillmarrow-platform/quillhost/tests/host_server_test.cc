// quillhost's socket under silent and crowding peers: an in-process server,
// raw peers of this process's account (root: LocalSystem) and peers of
// another account, made by a child process that connects as that account and
// hands the sockets back.

#include "quillhost/host_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "platform/host_protocol.h"
#include "platform/status.h"
#include "platform/test_machine.h"
#include "platform/unique_fd.h"
#include "quillhost/process_launcher.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace hp = platform::host_protocol;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long a test waits for what must happen; only a fault uses it up.
constexpr auto kPatience = 20s;

std::string UniqueSocketPath() {
  std::random_device random;
  return (std::filesystem::temp_directory_path() / ("quillhost-server-" + std::to_string(random()) + ".sock"))
      .string();
}

int ConnectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.data(), path.size());
  if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
  if (fd >= 0) ::close(fd);
  return -1;
}

// Sends `fd` over `channel`; false when it cannot.
bool SendDescriptor(int channel, int fd) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  return ::sendmsg(channel, &message, MSG_NOSIGNAL) == 1;
}

// The next descriptor sent over `channel`, or -1 once the sender ended.
int ReceiveDescriptor(int channel) {
  char byte = 0;
  iovec data{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  if (::recvmsg(channel, &message, MSG_CMSG_CLOEXEC) != 1) return -1;
  const cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// One raw connection to the server.
class Peer {
 public:
  explicit Peer(int fd) : socket_(fd) {}

  bool Connected() const { return socket_.Get() >= 0; }
  bool Send(std::string_view bytes) {
    return ::send(socket_.Get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // The next frame; nothing once the server closed the connection.
  std::optional<json> Next() {
    json frame;
    if (hp::ReadFrameBefore(socket_.Get(), reader_, frame, Clock::now() + kPatience)) return frame;
    return std::nullopt;
  }
  std::optional<json> Ping(int id) {
    if (!Send(hp::EncodeFrame({{"op", "ping"}, {"id", id}}))) return std::nullopt;
    return Next();
  }
  // Whether the server closes the connection within `wait`, sending nothing more.
  bool ClosedWithin(std::chrono::milliseconds wait) {
    pollfd ready{socket_.Get(), POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(wait.count())) != 1) return false;
    char byte = 0;
    const ssize_t n = ::recv(socket_.Get(), &byte, 1, MSG_DONTWAIT);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  platform::UniqueFd socket_;
  hp::FrameReader reader_;
};

class HostServerTest : public ::testing::Test {
 protected:
  ~HostServerTest() override { server_.Stop(); }

  void Start(std::chrono::milliseconds firstFrameTimeout = HostServer::kFirstFrameTimeout) {
    server_.SetFirstFrameTimeout(firstFrameTimeout);
    server_.Start();
  }

  // A peer of this process's account.
  Peer Connect() { return Peer(ConnectTo(socket_)); }

  // `count` peers of account `uid`, connected by a child process running as
  // it. The peer credentials name the effective uid, while the owner-only
  // socket file is checked against the filesystem uid, which stays root.
  std::vector<Peer> ConnectAs(std::uint32_t uid, std::size_t count) {
    int channel[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0) return {};
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(channel[0]);
      if (::syscall(SYS_setresuid, 0, uid, 0) != 0) ::_exit(1);
      ::setfsuid(0);
      if (::setfsuid(static_cast<uid_t>(-1)) != 0) ::_exit(1);
      for (std::size_t i = 0; i < count; ++i) {
        const int fd = ConnectTo(socket_);
        if (fd < 0 || !SendDescriptor(channel[1], fd)) ::_exit(1);
        ::close(fd);
      }
      ::_exit(0);
    }
    ::close(channel[1]);
    std::vector<Peer> peers;
    for (int fd; child > 0 && (fd = ReceiveDescriptor(channel[0])) >= 0;) peers.emplace_back(fd);
    ::close(channel[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return peers;
  }

  const std::string socket_ = UniqueSocketPath();
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  platform::ServiceManagerModel model_{{}, launcher_, {}};
  HostServer server_{model_, socket_, ""};
};

TEST_F(HostServerTest, APeerWithoutACompleteFirstFrameIsClosedAtItsDeadline) {
  constexpr auto kTimeout = 300ms;
  const std::string ping = hp::EncodeFrame({{"op", "ping"}, {"id", 1}, {"padding", std::string(40, ' ')}});
  // A byte each third of the time-out: every gap is shorter than it, the frame far longer.
  struct Case {
    const char* name;
    std::size_t bytesSent;
  } const cases[] = {{"silent", 0}, {"the length only", hp::kLengthSize}, {"trickling", ping.size()}};
  Start(kTimeout);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto connected = Clock::now();
    Peer peer = Connect();
    ASSERT_TRUE(peer.Connected());
    bool closed = false;
    for (std::size_t sent = 0; sent < c.bytesSent && !closed; ++sent) {
      if (!peer.Send(ping.substr(sent, 1))) break;
      closed = peer.ClosedWithin(kTimeout / 3);
    }
    EXPECT_TRUE(closed || peer.ClosedWithin(kPatience));
    EXPECT_GE(Clock::now() - connected, kTimeout);
  }
}

TEST_F(HostServerTest, APeerWhoseFirstFrameCameInTimeIsServedPastTheDeadline) {
  Start(300ms);
  Peer served = Connect();
  Peer silent = Connect();
  EXPECT_EQ(served.Ping(1), json({{"id", 1}, {"error", 0}}));
  ASSERT_TRUE(silent.ClosedWithin(kPatience));
  EXPECT_EQ(served.Ping(2), json({{"id", 2}, {"error", 0}}));
}

// Whether the crowd that holds every connection of its account runs as LocalSystem.
class ConnectionLimitTest : public HostServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool CrowdIsLocalSystem() const { return GetParam(); }

  std::vector<Peer> ConnectOf(bool localSystem, std::size_t count) {
    if (!localSystem) return ConnectAs(platform::TestMachine::kUserUid, count);
    std::vector<Peer> peers;
    for (std::size_t i = 0; i < count; ++i) peers.push_back(Connect());
    return peers;
  }
};

TEST_P(ConnectionLimitTest, ACrowdOfOneAccountKeepsNoPeerOfTheOtherOut) {
  if (::geteuid() != 0) GTEST_SKIP() << "peers of two accounts need root";
  // The crowd stays silent for the whole test without losing its place.
  Start(std::chrono::minutes(10));
  const json refused = {{"id", nullptr}, {"error", platform::ERROR_NO_SYSTEM_RESOURCES}};
  std::vector<Peer> crowd = ConnectOf(CrowdIsLocalSystem(), HostServer::kMaxLiveConnections);
  ASSERT_EQ(crowd.size(), HostServer::kMaxLiveConnections);
  // Admitted in order: with the last one served, the crowd holds every connection of its account.
  EXPECT_EQ(crowd.back().Ping(1), json({{"id", 1}, {"error", 0}}));
  std::vector<Peer> oneMore = ConnectOf(CrowdIsLocalSystem(), 1);
  ASSERT_EQ(oneMore.size(), 1u);
  EXPECT_EQ(oneMore[0].Next(), refused);
  EXPECT_TRUE(oneMore[0].ClosedWithin(kPatience));

  std::vector<Peer> other = ConnectOf(!CrowdIsLocalSystem(), 1);
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].Ping(2), json({{"id", 2}, {"error", 0}}));

  // The crowd's connections are given back as it leaves.
  crowd.clear();
  bool admitted = false;
  for (const auto deadline = Clock::now() + kPatience; !admitted && Clock::now() < deadline;) {
    std::vector<Peer> again = ConnectOf(CrowdIsLocalSystem(), 1);
    admitted = again.size() == 1 && again[0].Ping(3) == json({{"id", 3}, {"error", 0}});
  }
  EXPECT_TRUE(admitted);
}

INSTANTIATE_TEST_SUITE_P(Crowds, ConnectionLimitTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OfLocalSystem" : "OfAnotherAccount";
                         });

}  // namespace
}  // namespace quill::host
