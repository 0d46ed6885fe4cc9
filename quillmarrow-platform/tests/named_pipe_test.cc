// Named pipes between this test and real peer processes (tests/pipe_peer.cc).
#include "platform/named_pipe.h"

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/peer_processes.h"
#include "platform/pipe_handshake.h"
#include "platform/pipe_name_owner.h"
#include "platform/pipe_security.h"
#include "platform/sync.h"
#include "platform/test_child_process.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

constexpr std::u16string_view kServiceSddl = u"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100083;;;IU)";
constexpr std::uint32_t kClientAccess = 0x00100083;
constexpr std::uint32_t kReadWrite = 0xC0000000;  // GENERIC_READ | GENERIC_WRITE
constexpr std::uint32_t kOpenFlags = FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION;
constexpr std::uint32_t kLineWaitMs = 15000;
constexpr std::uint32_t kIoWaitMs = 15000;

// An OVERLAPPED with its own event.
struct Io {
  Io() { overlapped.event = &event; }
  Win32Error Wait(std::uint32_t* bytes = nullptr) {
    std::uint32_t ignored = 0;
    return GetOverlappedResult(overlapped, bytes != nullptr ? bytes : &ignored, kIoWaitMs);
  }
  Event event{EventReset::Manual};
  Overlapped overlapped;
};

class NamedPipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/quill-pipes-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    root_ = folder;
    // Peers that drop to another account must reach the pipe folder.
    ::chmod(folder, 0755);
    if (const char* previous = std::getenv("QUILL_ROOT")) previousRoot_ = previous;
    ::setenv("QUILL_ROOT", folder, 1);
    shortName_ = "test-" + std::to_string(::getpid());
  }
  void TearDown() override {
    if (previousRoot_) {
      ::setenv("QUILL_ROOT", previousRoot_->c_str(), 1);
    } else {
      ::unsetenv("QUILL_ROOT");
    }
    std::filesystem::remove_all(root_);
  }

  std::u16string Name() const { return u"\\\\.\\pipe\\" + Utf8ToUtf16(shortName_); }

  std::unique_ptr<TestChildProcess> Peer(std::vector<std::string> arguments) {
    return std::make_unique<TestChildProcess>(QUILL_PIPE_PEER, arguments,
                                              std::map<std::string, std::string>{{"QUILL_ROOT", root_}});
  }
  // A client peer that opens the pipe and reports; `then` as pipe_peer says.
  std::unique_ptr<TestChildProcess> Client(const std::string& then, std::uint32_t access = kClientAccess,
                                           std::optional<std::string> uid = std::nullopt) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", access);
    std::vector<std::string> arguments{"open", shortName_, hex, then};
    if (uid) arguments.push_back(*uid);
    return Peer(arguments);
  }
  static std::string Line(TestChildProcess& peer) { return peer.ReadLine(kLineWaitMs).value_or("<none>"); }

  Win32Error Create(PipeHandle* pipe, std::uint32_t extraMode = FILE_FLAG_FIRST_PIPE_INSTANCE,
                    std::uint32_t maxInstances = PIPE_UNLIMITED_INSTANCES) {
    return CreateNamedPipe(Name(), PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | extraMode,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, maxInstances,
                           65536, 65536, 0, kServiceSddl, pipe);
  }
  // Creates an instance and connects the client peer `then` to it.
  void Serve(PipeHandle* pipe, std::unique_ptr<TestChildProcess>* client, const std::string& then) {
    ASSERT_EQ(Create(pipe), ERROR_SUCCESS);
    Io connect;
    const Win32Error started = pipe->Connect(&connect.overlapped);
    *client = Client(then);
    ASSERT_EQ(Line(**client), "open 0");
    if (started == ERROR_IO_PENDING) {
      ASSERT_EQ(connect.Wait(), ERROR_SUCCESS);
    } else {
      ASSERT_EQ(started, ERROR_PIPE_CONNECTED);
    }
  }
  // Kills the peer by its pid and waits for its end.
  static void Kill(TestChildProcess& peer) {
    ASSERT_EQ(::kill(static_cast<pid_t>(peer.Pid()), SIGKILL), 0);
    ASSERT_TRUE(peer.WaitForExitUnreaped(kLineWaitMs).has_value());
  }

  std::string root_;
  std::string shortName_;
  std::optional<std::string> previousRoot_;
};

std::string Text(const std::vector<char>& bytes, std::uint32_t count) { return std::string(bytes.data(), count); }

TEST_F(NamedPipeTest, NamesThatAreNotPipeNamesAreRefused) {
  const std::u16string tooLong = u"\\\\.\\pipe\\" + std::u16string(200, u'a');
  const std::u16string withNul = std::u16string(u"\\\\.\\pipe\\a") + u'\0' + u"b";
  const std::u16string cases[] = {u"\\\\.\\pipe\\a/b", u"\\\\.\\pipe\\..",  u"\\\\.\\pipe\\a..b", u"\\\\.\\pipe\\",
                                  u"\\\\.\\pipe\\a\x01", u"\\\\.\\other\\a", u"pipe", tooLong, withNul,
                                  u"\\\\.\\pipe\\x.lock"};
  for (const std::u16string& name : cases) {
    SCOPED_TRACE(Utf16ToUtf8(name));
    PipeHandle pipe;
    EXPECT_EQ(CreateNamedPipe(name, PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, u"", &pipe), ERROR_INVALID_NAME);
    EXPECT_EQ(OpenPipe(name, kClientAccess, kOpenFlags, &pipe), ERROR_INVALID_NAME);
    EXPECT_EQ(WaitNamedPipe(name, 1), ERROR_INVALID_NAME);
    EXPECT_FALSE(pipe.IsOpen());
  }
}

TEST_F(NamedPipeTest, BadArgumentsOfCreateAreRefused) {
  PipeHandle pipe;
  EXPECT_EQ(CreateNamedPipe(Name(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, u"D:(Z;;GA;;;SY)", &pipe),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateNamedPipe(Name(), PIPE_ACCESS_DUPLEX, 0, 0, 0, 0, 0, u"", &pipe), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateNamedPipe(Name(), PIPE_ACCESS_DUPLEX, 0x4 /*message type*/, 1, 0, 0, 0, u"", &pipe),
            ERROR_INVALID_PARAMETER);
  ::unsetenv("QUILL_ROOT");
  EXPECT_EQ(CreateNamedPipe(Name(), PIPE_ACCESS_DUPLEX, 0, 1, 0, 0, 0, u"", &pipe), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &pipe), ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedPipeTest, ServerSeesTheClientProcessAndHoldsItsDescriptor) {
  PipeHandle pipe;
  std::unique_ptr<TestChildProcess> client;
  Serve(&pipe, &client, "echo");
  EXPECT_EQ(Line(*client), "server " + std::to_string(::getpid()));
  std::uint32_t pid = 0;
  ASSERT_EQ(pipe.ClientProcessId(&pid), ERROR_SUCCESS);
  EXPECT_EQ(pid, client->Pid());
  EXPECT_TRUE(DuplicatePeerProcess(pid).IsValid());

  Io write;
  std::uint32_t put = 0;
  const Win32Error written = pipe.Write("hello", 5, &put, &write.overlapped);
  ASSERT_TRUE(written == ERROR_SUCCESS || written == ERROR_IO_PENDING) << written;
  if (written == ERROR_IO_PENDING) {
    ASSERT_EQ(write.Wait(&put), ERROR_SUCCESS);
  }
  EXPECT_EQ(put, 5u);
  std::vector<char> buffer(16);
  Io read;
  std::uint32_t got = 0;
  Win32Error result = pipe.Read(buffer.data(), 16, &got, &read.overlapped);
  if (result == ERROR_IO_PENDING) result = read.Wait(&got);
  ASSERT_EQ(result, ERROR_SUCCESS);
  EXPECT_EQ(Text(buffer, got), "hello");

  ASSERT_EQ(pipe.Disconnect(), ERROR_SUCCESS);
  EXPECT_FALSE(DuplicatePeerProcess(pid).IsValid());
  EXPECT_EQ(pipe.ClientProcessId(&pid), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(pipe.Read(buffer.data(), 16, &got, &read.overlapped), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_EQ(Line(*client), "ended " + std::to_string(ERROR_BROKEN_PIPE));
}

TEST_F(NamedPipeTest, ClientSeesTheServerProcess) {
  auto server = Peer({"serve", shortName_, "echo"});
  ASSERT_EQ(Line(*server), "created 0");
  PipeHandle pipe;
  ASSERT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &pipe), ERROR_SUCCESS);
  EXPECT_EQ(Line(*server), "connected " + std::to_string(::getpid()));
  std::uint32_t pid = 0;
  ASSERT_EQ(pipe.ServerProcessId(&pid), ERROR_SUCCESS);
  EXPECT_EQ(pid, server->Pid());

  std::uint32_t count = 0;
  char none = 0;
  EXPECT_EQ(pipe.Read(&none, 0, &count, nullptr), ERROR_SUCCESS);  // not the other end's close
  ASSERT_EQ(pipe.Write("round trip", 10, &count, nullptr), ERROR_SUCCESS);
  std::vector<char> buffer(32);
  ASSERT_EQ(pipe.Read(buffer.data(), 32, &count, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(Text(buffer, count), "round trip");
}

TEST_F(NamedPipeTest, BusyWhileTheOnlyInstanceHasAClientAndNotFoundOnceItHasGone) {
  PipeHandle none;
  EXPECT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &none), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WaitNamedPipe(Name(), 10), ERROR_FILE_NOT_FOUND);

  auto server = Peer({"serve", shortName_, "echo"});
  ASSERT_EQ(Line(*server), "created 0");
  EXPECT_EQ(WaitNamedPipe(Name(), kIoWaitMs), ERROR_SUCCESS);
  PipeHandle first;
  ASSERT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &first), ERROR_SUCCESS);
  ASSERT_EQ(Line(*server), "connected " + std::to_string(::getpid()));
  PipeHandle second;
  EXPECT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &second), ERROR_PIPE_BUSY);
  EXPECT_EQ(WaitNamedPipe(Name(), 20), ERROR_SEM_TIMEOUT);

  first.Close();  // the echo ends, and the server with it
  EXPECT_EQ(Line(*server), "ended " + std::to_string(ERROR_BROKEN_PIPE));
  ASSERT_TRUE(server->WaitForExitUnreaped(kLineWaitMs).has_value());
  EXPECT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &second), ERROR_FILE_NOT_FOUND);
}

// A client socket connected to the pipe's socket that has sent its access
// request and not read the answer yet; invalid (errno set) when the connect
// failed. A returned socket is queued for the name's instances.
UniqueFd QueueRawClient(const std::string& socketPath) {
  UniqueFd client(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
  if (::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) return {};
  const std::uint32_t request[2] = {kPipeHandshakeMagic, kClientAccess};  // little-endian host
  if (::send(client.Get(), request, sizeof request, MSG_NOSIGNAL) != sizeof request) return {};
  return client;
}

// The access answer a queued raw client reads; nothing when the server
// closed it unanswered.
std::optional<std::uint32_t> ReadAnswer(const UniqueFd& client) {
  pollfd wait{client.Get(), POLLIN, 0};
  if (::poll(&wait, 1, static_cast<int>(kIoWaitMs)) != 1) return std::nullopt;
  std::uint32_t answer = 0;
  if (::recv(client.Get(), &answer, sizeof answer, MSG_WAITALL) != sizeof answer) return std::nullopt;
  return answer;
}

// A connect without an OVERLAPPED that found its client.
bool TookAClient(Win32Error connect) { return connect == ERROR_SUCCESS || connect == ERROR_PIPE_CONNECTED; }

TEST_F(NamedPipeTest, ClientsThatOpenWhileEveryInstanceIsBusyAreTakenByTheNextInstances) {
  const std::string socketPath = root_ + "/pipes/" + shortName_;
  std::vector<PipeHandle> instances(4);
  ASSERT_EQ(Create(&instances[0]), ERROR_SUCCESS);
  // Three clients open together while one instance waits: all queue.
  std::vector<UniqueFd> queued;
  for (int i = 0; i < 3; ++i) {
    queued.push_back(QueueRawClient(socketPath));
    ASSERT_TRUE(queued.back().IsValid()) << "client " << i << ": " << std::strerror(errno);
  }
  ASSERT_TRUE(TookAClient(instances[0].Connect(nullptr)));
  // No instance waits now; a newcomer queues behind the others.
  EXPECT_EQ(WaitNamedPipe(Name(), 20), ERROR_SEM_TIMEOUT);
  queued.push_back(QueueRawClient(socketPath));
  ASSERT_TRUE(queued.back().IsValid()) << std::strerror(errno);
  for (std::size_t i = 1; i < instances.size(); ++i) {
    ASSERT_EQ(Create(&instances[i], 0), ERROR_SUCCESS);
    ASSERT_TRUE(TookAClient(instances[i].Connect(nullptr)));
  }
  for (std::size_t i = 0; i < queued.size(); ++i) {
    EXPECT_EQ(ReadAnswer(queued[i]), std::optional<std::uint32_t>(ERROR_SUCCESS)) << "client " << i;
  }
}

TEST_F(NamedPipeTest, TheQueueHoldsAsManyClientsAsANameMayHaveInstances) {
  const std::string socketPath = root_ + "/pipes/" + shortName_;
  PipeHandle instance;
  ASSERT_EQ(Create(&instance), ERROR_SUCCESS);
  std::vector<UniqueFd> queued;
  for (int i = 0; i < kPipeQueuedClients; ++i) {
    queued.push_back(QueueRawClient(socketPath));
    ASSERT_TRUE(queued.back().IsValid()) << "client " << i << ": " << std::strerror(errno);
  }
  EXPECT_FALSE(QueueRawClient(socketPath).IsValid());
  EXPECT_EQ(errno, EAGAIN);
  PipeHandle refused;
  EXPECT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &refused), ERROR_PIPE_BUSY);
}

// Whether a thread of this process sits in WaitNamedPipe's watch.
bool AWaitWatches() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:inotify") return true;
  }
  return false;
}

void WaitUntilAWaitWatches() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kIoWaitMs);
  while (!AWaitWatches()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "WaitNamedPipe never began to wait";
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Each wait begins while every instance has a client, so only a change of
// the name ends it before its (long) time-out.
TEST_F(NamedPipeTest, WaitNamedPipeEndsWhenAnInstanceWaitsAndWhenTheNameGoes) {
  std::vector<PipeHandle> instances(2);
  std::vector<PipeHandle> clients(2);
  ASSERT_EQ(Create(&instances[0]), ERROR_SUCCESS);
  Io connect;
  ASSERT_EQ(instances[0].Connect(&connect.overlapped), ERROR_IO_PENDING);
  ASSERT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &clients[0]), ERROR_SUCCESS);
  ASSERT_EQ(connect.Wait(), ERROR_SUCCESS);

  Win32Error waited = ERROR_INVALID_HANDLE;
  std::thread waiter([&] { waited = WaitNamedPipe(Name(), kIoWaitMs); });
  WaitUntilAWaitWatches();
  ASSERT_EQ(Create(&instances[1], 0), ERROR_SUCCESS);
  waiter.join();
  EXPECT_EQ(waited, ERROR_SUCCESS);

  Io second;
  ASSERT_EQ(instances[1].Connect(&second.overlapped), ERROR_IO_PENDING);
  ASSERT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &clients[1]), ERROR_SUCCESS);
  ASSERT_EQ(second.Wait(), ERROR_SUCCESS);
  waiter = std::thread([&] { waited = WaitNamedPipe(Name(), kIoWaitMs); });
  WaitUntilAWaitWatches();
  instances.clear();
  waiter.join();
  EXPECT_EQ(waited, ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedPipeTest, WaitNamedPipeEndsWhenTheServingProcessDies) {
  auto server = Peer({"serve", shortName_, "echo"});
  ASSERT_EQ(Line(*server), "created 0");
  PipeHandle pipe;
  ASSERT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &pipe), ERROR_SUCCESS);
  ASSERT_EQ(Line(*server), "connected " + std::to_string(::getpid()));
  Win32Error waited = ERROR_INVALID_HANDLE;
  std::thread waiter([&] { waited = WaitNamedPipe(Name(), kIoWaitMs); });
  WaitUntilAWaitWatches();
  Kill(*server);
  waiter.join();
  EXPECT_EQ(waited, ERROR_FILE_NOT_FOUND);
}

TEST_F(NamedPipeTest, FirstInstanceIsRefusedWhileAnotherProcessOwnsTheName) {
  auto owner = Peer({"serve", shortName_, "hold"});
  ASSERT_EQ(Line(*owner), "created 0");
  PipeHandle pipe;
  EXPECT_EQ(Create(&pipe), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Create(&pipe, 0), ERROR_ACCESS_DENIED);

  Kill(*owner);
  // Its socket file is left behind, but nobody owns the name any more.
  PipeHandle client;
  EXPECT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &client), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WaitNamedPipe(Name(), 10), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(Create(&pipe), ERROR_SUCCESS);
  EXPECT_EQ(WaitNamedPipe(Name(), kIoWaitMs), ERROR_SUCCESS);
  auto second = Peer({"serve", shortName_, "hold"});
  EXPECT_EQ(Line(*second), "created " + std::to_string(ERROR_ACCESS_DENIED));
}

TEST_F(NamedPipeTest, InstancesOfOneProcess) {
  PipeHandle first;
  ASSERT_EQ(Create(&first, FILE_FLAG_FIRST_PIPE_INSTANCE, 2), ERROR_SUCCESS);
  PipeHandle refused;
  EXPECT_EQ(Create(&refused, FILE_FLAG_FIRST_PIPE_INSTANCE, 2), ERROR_ACCESS_DENIED);
  PipeHandle second;
  EXPECT_EQ(Create(&second, 0, 2), ERROR_SUCCESS);
  EXPECT_EQ(Create(&refused, 0, 2), ERROR_PIPE_BUSY);
  // An instance without a client has nothing to transfer.
  char byte = 0;
  std::uint32_t count = 0;
  Io io;
  EXPECT_EQ(first.Read(&byte, 1, &count, &io.overlapped), ERROR_PIPE_LISTENING);
  EXPECT_EQ(first.Disconnect(), ERROR_PIPE_LISTENING);
  EXPECT_EQ(first.CancelIoEx(), ERROR_NOT_FOUND);
  first.Close();
  second.Close();
  EXPECT_EQ(first.Read(&byte, 1, &count, &io.overlapped), ERROR_INVALID_HANDLE);
  ASSERT_EQ(Create(&first, FILE_FLAG_FIRST_PIPE_INSTANCE, 2), ERROR_SUCCESS);
}

TEST_F(NamedPipeTest, ReadCancelledBeforeAnyData) {
  PipeHandle pipe;
  std::unique_ptr<TestChildProcess> client;
  Serve(&pipe, &client, "keep");
  char buffer[16];
  std::uint32_t got = 0;
  Io read;
  ASSERT_EQ(pipe.Read(buffer, sizeof buffer, &got, &read.overlapped), ERROR_IO_PENDING);
  EXPECT_EQ(GetOverlappedResult(read.overlapped, &got, 0), ERROR_IO_INCOMPLETE);
  ASSERT_EQ(pipe.CancelIoEx(), ERROR_SUCCESS);
  EXPECT_EQ(read.Wait(&got), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(pipe.CancelIoEx(), ERROR_NOT_FOUND);
}

TEST_F(NamedPipeTest, WriteLargerThanTheSocketBufferIsCancelledMidway) {
  PipeHandle pipe;
  std::unique_ptr<TestChildProcess> client;
  Serve(&pipe, &client, "keep");  // never reads
  const std::vector<char> data(16 << 20, 'x');
  std::uint32_t put = 0;
  Io write;
  ASSERT_EQ(pipe.Write(data.data(), data.size(), &put, &write.overlapped), ERROR_IO_PENDING);
  EXPECT_EQ(write.overlapped.event->IsSet(), false);
  ASSERT_EQ(pipe.CancelIoEx(), ERROR_SUCCESS);
  EXPECT_EQ(write.Wait(&put), ERROR_OPERATION_ABORTED);
  EXPECT_GT(put, 0u);
  EXPECT_LT(put, data.size());
}

TEST_F(NamedPipeTest, WriteCancelledWhileAWaiterPerformsIt) {
  PipeHandle pipe;
  std::unique_ptr<TestChildProcess> client;
  Serve(&pipe, &client, "keep");
  const std::vector<char> data(16 << 20, 'x');
  std::uint32_t put = 0;
  Io write;
  ASSERT_EQ(pipe.Write(data.data(), data.size(), &put, &write.overlapped), ERROR_IO_PENDING);
  Win32Error waited = ERROR_SUCCESS;
  std::thread waiter([&] { waited = GetOverlappedResult(write.overlapped, &put, INFINITE); });
  // Cancels whoever holds the write by then: the waiter, or nobody yet.
  while (pipe.CancelIoEx() == ERROR_SUCCESS && !write.event.IsSet()) {
    WaitForEvent(write.event, 10);
  }
  waiter.join();
  EXPECT_EQ(waited, ERROR_OPERATION_ABORTED);
  EXPECT_GT(put, 0u);
  EXPECT_LT(put, data.size());
}

TEST_F(NamedPipeTest, AWaitOnTheEventAloneSeesACompletion) {
  PipeHandle pipe;
  std::unique_ptr<TestChildProcess> client;
  Serve(&pipe, &client, "echo");
  char buffer[16];
  std::uint32_t got = 0;
  Io read;
  ASSERT_EQ(pipe.Read(buffer, sizeof buffer, &got, &read.overlapped), ERROR_IO_PENDING);
  Io write;
  std::uint32_t put = 0;
  const Win32Error written = pipe.Write("ping", 4, &put, &write.overlapped);
  ASSERT_EQ(written, ERROR_SUCCESS);
  ASSERT_EQ(WaitForEvent(read.event, kIoWaitMs), WAIT_OBJECT_0);
  EXPECT_EQ(GetOverlappedResult(read.overlapped, &got, 0), ERROR_SUCCESS);
  EXPECT_EQ(std::string(buffer, got), "ping");
}

// The shape of an accept loop: a wait on the connect's event and a stop
// event, no GetOverlappedResult until one of them is set.
TEST_F(NamedPipeTest, AcceptLoopSeesItsClientOrStops) {
  Event stop(EventReset::Manual);
  {
    Io connect;
    PipeHandle pipe;
    ASSERT_EQ(Create(&pipe), ERROR_SUCCESS);
    ASSERT_EQ(pipe.Connect(&connect.overlapped), ERROR_IO_PENDING);
    auto client = Client("keep");
    const Event* events[] = {&connect.event, &stop};
    ASSERT_EQ(WaitForEvents(events, WaitFor::Any, kIoWaitMs), WAIT_OBJECT_0);
    EXPECT_EQ(GetOverlappedResult(connect.overlapped, nullptr, 0), ERROR_SUCCESS);
    EXPECT_EQ(Line(*client), "open 0");
  }
  Io connect;
  PipeHandle pipe;
  ASSERT_EQ(Create(&pipe), ERROR_SUCCESS);
  ASSERT_EQ(pipe.Connect(&connect.overlapped), ERROR_IO_PENDING);
  const Event* events[] = {&connect.event, &stop};
  // Nobody comes: the pipe I/O thread holds the connect by now.
  EXPECT_EQ(WaitForEvents(events, WaitFor::Any, 50), WAIT_TIMEOUT);
  stop.Set();
  ASSERT_EQ(WaitForEvents(events, WaitFor::Any, kIoWaitMs), WAIT_OBJECT_0 + 1);
  ASSERT_EQ(pipe.CancelIoEx(), ERROR_SUCCESS);
  EXPECT_EQ(connect.Wait(), ERROR_OPERATION_ABORTED);
}

TEST_F(NamedPipeTest, ServerEndSeesTheClientGo) {
  PipeHandle pipe;
  std::unique_ptr<TestChildProcess> client;
  Serve(&pipe, &client, "halfwrite");  // writes half a message and ends
  std::vector<char> buffer(16);
  std::string received;
  Win32Error result = ERROR_SUCCESS;
  while (result == ERROR_SUCCESS) {
    std::uint32_t got = 0;
    Io read;
    result = pipe.Read(buffer.data(), 16, &got, &read.overlapped);
    if (result == ERROR_IO_PENDING) result = read.Wait(&got);
    if (result == ERROR_SUCCESS) received += Text(buffer, got);
  }
  EXPECT_EQ(received, "abc");
  EXPECT_EQ(result, ERROR_BROKEN_PIPE);
  std::uint32_t put = 0;
  EXPECT_EQ(pipe.Write("late", 4, &put, nullptr), ERROR_NO_DATA);
}

TEST_F(NamedPipeTest, ClientEndSeesTheServerGo) {
  auto server = Peer({"serve", shortName_, "echo"});
  ASSERT_EQ(Line(*server), "created 0");
  PipeHandle pipe;
  ASSERT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &pipe), ERROR_SUCCESS);
  char buffer[8];
  std::uint32_t got = 0;
  Io read;
  ASSERT_EQ(pipe.Read(buffer, sizeof buffer, &got, &read.overlapped), ERROR_IO_PENDING);
  Kill(*server);
  EXPECT_EQ(read.Wait(&got), ERROR_BROKEN_PIPE);
  std::uint32_t put = 0;
  EXPECT_EQ(pipe.Write("late", 4, &put, nullptr), ERROR_NO_DATA);
}

TEST_F(NamedPipeTest, TheDescriptorDecidesWhichAccountsMayOpen) {
  struct Case {
    const char* what;
    std::uint32_t access;
    std::optional<std::string> uid;
    Win32Error expected;
  };
  const Case cases[] = {
      {"an interactive user with the rights it is granted", kClientAccess, "65534", ERROR_SUCCESS},
      {"an interactive user asking for generic read and write", kReadWrite, "65534", ERROR_ACCESS_DENIED},
      {"LocalSystem asking for generic read and write", kReadWrite, std::nullopt, ERROR_SUCCESS},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Io connect;  // outlives the pipe, whose close completes the connect
    PipeHandle pipe;
    ASSERT_EQ(Create(&pipe), ERROR_SUCCESS);
    ASSERT_EQ(pipe.Connect(&connect.overlapped), ERROR_IO_PENDING);
    auto client = Client("keep", test.access, test.uid);
    EXPECT_EQ(Line(*client), "open " + std::to_string(test.expected));
    if (test.expected == ERROR_SUCCESS) {
      EXPECT_EQ(connect.Wait(), ERROR_SUCCESS);
    } else {
      // The refused client never reached the server: the connect still waits.
      EXPECT_EQ(GetOverlappedResult(connect.overlapped, nullptr, 0), ERROR_IO_INCOMPLETE);
      EXPECT_EQ(WaitNamedPipe(Name(), kIoWaitMs), ERROR_SUCCESS);
    }
  }
}

TEST_F(NamedPipeTest, ConnectOutlastsPeersThatBreakTheHandshake) {
  // Either this thread performs the connect in GetOverlappedResult, or the
  // pipe I/O thread does while nobody waits for it.
  for (const bool waiterPerforms : {true, false}) {
    for (const std::string behaviour : {"silent", "garbage", "short"}) {
      SCOPED_TRACE(behaviour + (waiterPerforms ? " (waiter)" : " (I/O thread)"));
      Io connect;  // outlives the pipe, whose close completes the connect
      PipeHandle pipe;
      ASSERT_EQ(Create(&pipe), ERROR_SUCCESS);
      ASSERT_EQ(pipe.Connect(&connect.overlapped), ERROR_IO_PENDING);
      auto hostile = Peer({"raw", shortName_, behaviour});
      ASSERT_EQ(Line(*hostile), "connected");
      auto client = Client("keep");
      if (waiterPerforms) {
        ASSERT_EQ(connect.Wait(), ERROR_SUCCESS);
        ASSERT_EQ(Line(*client), "open 0");
      } else {
        ASSERT_EQ(Line(*client), "open 0");
        ASSERT_EQ(connect.Wait(), ERROR_SUCCESS);
      }
      std::uint32_t pid = 0;
      ASSERT_EQ(pipe.ClientProcessId(&pid), ERROR_SUCCESS);
      EXPECT_EQ(pid, client->Pid());
    }
  }
}

TEST_F(NamedPipeTest, OpenGivesUpOnAServerThatNeverAnswers) {
  // A listener at the pipe's socket that accepts nothing and answers nothing.
  const std::string folder = root_ + "/pipes";
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string path = folder + "/" + shortName_;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  PipeHandle pipe;
  EXPECT_EQ(OpenPipe(Name(), kClientAccess, kOpenFlags, &pipe), ERROR_PIPE_BUSY);
  EXPECT_FALSE(pipe.IsOpen());
  ::close(listener);
}

TEST(PipeSecurityTest, TheServiceDescriptorParsesWithGenericRights) {
  SecurityDescriptor descriptor;
  ASSERT_EQ(PipeSecurityDescriptor(kServiceSddl, &descriptor), ERROR_SUCCESS);
  EXPECT_TRUE(descriptor.daclProtected);
  const std::vector<AccessAllowedEntry> expected = {{0, 0x10000000, LocalSystemSid()},
                                                    {0, 0x10000000, BuiltinAdministratorsSid()},
                                                    {0, 0x00100083, *Sid::FromText(u"S-1-5-4")}};
  EXPECT_EQ(descriptor.dacl, expected);
  SecurityDescriptor readWrite;
  ASSERT_EQ(PipeSecurityDescriptor(u"D:(A;;GR;;;BU)(A;;GW;;;BU)", &readWrite), ERROR_SUCCESS);
  ASSERT_EQ(readWrite.dacl.size(), 2u);
  EXPECT_EQ(readWrite.dacl[0].mask, 0x80000000u);
  EXPECT_EQ(readWrite.dacl[1].mask, 0x40000000u);
}

TEST(PipeSecurityTest, GenericRightsMapToTheFileRights) {
  EXPECT_EQ(MapGenericFileRights(0x80000000), 0x120089u);
  EXPECT_EQ(MapGenericFileRights(0x40000000), 0x120116u);
  EXPECT_EQ(MapGenericFileRights(0x10000000), 0x1F01FFu);
  EXPECT_EQ(MapGenericFileRights(0xC0000000 | 0x1), 0x12019Fu);
  EXPECT_EQ(MapGenericFileRights(0x00100083), 0x00100083u);
}

TEST(PipeSecurityTest, AccountsAgainstTheServiceDescriptor) {
  SecurityDescriptor descriptor;
  ASSERT_EQ(PipeSecurityDescriptor(kServiceSddl, &descriptor), ERROR_SUCCESS);
  struct Case {
    uid_t uid;
    std::uint32_t desired;
    bool allowed;
  };
  const Case cases[] = {
      {0, kReadWrite, true},          {0, 0x10000000, true},       {1000, kClientAccess, true},
      {1000, 0x00000002, true},       {1000, 0x80000000, false},   {1000, kReadWrite, false},
      {1000, 0x00040000 /*WRITE_DAC*/, false}, {65534, 0x00000004 /*create instance*/, false},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(PipeAccessAllowed(descriptor, test.uid, test.desired), test.allowed)
        << "uid " << test.uid << " desired 0x" << std::hex << test.desired;
  }
}

TEST(PipeSecurityTest, TheDefaultDescriptorGivesOthersReadOnly) {
  SecurityDescriptor descriptor;
  ASSERT_EQ(PipeSecurityDescriptor(u"", &descriptor), ERROR_SUCCESS);
  const uid_t other = ::geteuid() == 0 ? 1000 : 0;
  EXPECT_TRUE(PipeAccessAllowed(descriptor, ::geteuid(), kReadWrite));
  EXPECT_TRUE(PipeAccessAllowed(descriptor, other, 0x80000000));
  EXPECT_EQ(PipeAccessAllowed(descriptor, other, kReadWrite), other == 0);
}

}  // namespace
}  // namespace quill::platform
