#include "platform/host_device_io.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/host_protocol.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

// Until when a reader may block: a point on the monotonic clock, or never.
class Deadline {
 public:
  explicit Deadline(std::uint32_t waitMs) {
    if (waitMs != INFINITE) at_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  }
  bool Infinite() const { return !at_; }
  // The rest as a poll timeout, rounded up; 0 once it has passed.
  int PollTimeout() const {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*at_ - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, std::numeric_limits<int>::max()));
  }
  // False when the deadline passed before `wake` was notified.
  bool Wait(std::condition_variable& wake, std::unique_lock<std::mutex>& lock) const {
    if (!at_) {
      wake.wait(lock);
      return true;
    }
    return wake.wait_until(lock, *at_) == std::cv_status::no_timeout;
  }

 private:
  std::optional<std::chrono::steady_clock::time_point> at_;
};

// One handle's connection. Completions are read by whichever thread holds
// the read side (`reading_`): a thread waiting for its own request takes it
// when it is free and reads until its completion arrives, completing the
// others' requests on the way; the reader thread takes it only for
// requests nobody waits for. A waiter that finds the read side taken waits
// until its request was completed for it or the read side is free again.
class HostDeviceConnection final : public OverlappedCompletionPump {
 public:
  HostDeviceConnection(int socket, hp::FrameReader reader) : socket_(socket), reader_(std::move(reader)) {}
  ~HostDeviceConnection() override { hp::CloseSocket(socket_); }
  HostDeviceConnection(const HostDeviceConnection&) = delete;
  HostDeviceConnection& operator=(const HostDeviceConnection&) = delete;

  void Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength,
            std::function<void(DeviceIoCompletion)> done) {
    if (input.size() > hp::kDeviceChunkSize) {
      done(DeviceIoCompletion{STATUS_INSUFFICIENT_RESOURCES, 0, {}});
      return;
    }
    std::uint64_t request = 0;
    {
      std::lock_guard lock(mutex_);
      if (broken_) {
        done(DeviceIoCompletion{STATUS_INVALID_HANDLE, 0, {}});
        return;
      }
      request = nextRequest_++;
      pending_.emplace(request, Pending{std::move(done), outputLength, {}});
    }
    const json frame{{"op", "ioctl"},
                     {"request", request},
                     {"code", code},
                     {"input", hp::BytesToHex({input.begin(), input.end()})},
                     {"outputLength", outputLength}};
    // The reader thread is not woken: the sender usually waits next and
    // reads the completion itself; if not, the reader finds the request
    // when it looks again.
    if (!Write(frame)) Fail(request);
  }

  void CancelAll() { Write({{"op", "cancel"}}); }

  void AwaitCompletion(const Overlapped& overlapped, std::uint32_t waitMs) override {
    ReadUntil([&overlapped] { return overlapped.internal.load(std::memory_order_acquire) != STATUS_PENDING; },
              Deadline(waitMs));
  }

  // The reader thread: reads while requests are outstanding that no thread
  // waits for, until Close. While threads wait, the last to leave wakes it
  // when needed; while none does, it looks every kLookAgain for requests
  // sent since.
  void ReadUnattended() {
    std::unique_lock lock(mutex_);
    while (!closed_) {
      if (NeedsReaderLocked()) {
        reading_ = true;
        lock.unlock();
        ReadFrames(Deadline(INFINITE));
        lock.lock();
        ReleaseReadSideLocked();
      } else if (waiters_ == 0 && !broken_) {
        readerWake_.wait_for(lock, kLookAgain);
      } else {
        readerWake_.wait(lock);
      }
    }
  }

  // The half-close tells the machine the handle is closed; it cancels what
  // is outstanding, sends those completions and closes its end. Returns once
  // they are all read and the reader thread is told to end.
  void Close() {
    ::shutdown(socket_, SHUT_WR);
    ReadUntil([] { return false; }, Deadline(INFINITE));  // until the machine's end closes
    std::lock_guard lock(mutex_);
    closed_ = true;
    readerWake_.notify_one();
  }

 private:
  struct Pending {
    std::function<void(DeviceIoCompletion)> done;
    std::uint32_t outputLength = 0;    // the caller's buffer: the most output the machine may return
    std::vector<std::uint8_t> output;  // ioctlData received so far
  };
  enum class ReadResult { Frames, Timeout, Broken };
  // The longest a completion of a request nobody waits for stays unread.
  static constexpr std::chrono::milliseconds kLookAgain{10};

  bool Write(const json& frame) {
    std::lock_guard lock(writeMutex_);
    return hp::WriteFrame(socket_, frame);
  }

  // Requests are outstanding, and nobody reads or is about to.
  bool NeedsReaderLocked() const { return !pending_.empty() && waiters_ == 0 && !reading_ && !broken_; }

  void ReleaseReadSideLocked() {
    reading_ = false;
    waitersWake_.notify_all();
  }

  // Reads as a waiter until `finished()`, the connection broke or the
  // deadline passed. `finished` is checked under mutex_.
  void ReadUntil(const std::function<bool()>& finished, const Deadline& deadline) {
    std::unique_lock lock(mutex_);
    ++waiters_;
    while (!finished() && !broken_) {
      if (reading_) {
        if (!deadline.Wait(waitersWake_, lock)) break;
        continue;
      }
      reading_ = true;
      lock.unlock();
      const ReadResult result = ReadFrames(deadline);
      lock.lock();
      ReleaseReadSideLocked();
      if (result == ReadResult::Timeout) break;
    }
    // The last waiter leaves what it did not read to the reader thread.
    if (--waiters_ == 0 && NeedsReaderLocked()) readerWake_.notify_one();
  }

  // With the read side: completes the requests of every whole frame
  // received, reading until there is at least one (or the deadline passes).
  ReadResult ReadFrames(const Deadline& deadline) {
    json frame;
    bool any = false;
    for (;;) {
      switch (reader_.Next(frame)) {
        case hp::FrameReader::Result::Frame:
          if (!Complete(frame)) return Disconnect();
          any = true;
          continue;
        case hp::FrameReader::Result::Bad:
          return Disconnect();
        case hp::FrameReader::Result::NeedMore:
          break;
      }
      if (any) return ReadResult::Frames;
      if (!deadline.Infinite()) {
        pollfd ready{socket_, POLLIN, 0};
        const int count = ::poll(&ready, 1, deadline.PollTimeout());
        if (count < 0 && errno == EINTR) continue;
        if (count == 0) return ReadResult::Timeout;
      }
      char chunk[16384];
      const ssize_t received = ::recv(socket_, chunk, sizeof chunk, 0);
      if (received < 0 && errno == EINTR) continue;
      if (received <= 0) return Disconnect();
      reader_.Append(std::string_view(chunk, static_cast<std::size_t>(received)));
    }
  }

  // The machine closed the handle or broke the protocol: nothing more will
  // complete.
  ReadResult Disconnect() {
    hp::ShutdownSocket(socket_);
    std::map<std::uint64_t, Pending> pending;
    {
      std::lock_guard lock(mutex_);
      broken_ = true;
      pending.swap(pending_);
    }
    for (auto& [request, entry] : pending) entry.done(DeviceIoCompletion{STATUS_INVALID_HANDLE, 0, {}});
    return ReadResult::Broken;
  }

  void Fail(std::uint64_t request) {
    Pending pending;
    {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(request);
      if (it == pending_.end()) return;  // completed meanwhile
      pending = std::move(it->second);
      pending_.erase(it);
    }
    pending.done(DeviceIoCompletion{STATUS_INVALID_HANDLE, 0, {}});
  }

  // False for a frame that is not output or the completion of an
  // outstanding request, or that brings more output than the request's
  // buffer holds (a peer could otherwise grow it without limit).
  bool Complete(const json& message) {
    std::optional<DeviceCompletionFrame> frame = ReadDeviceCompletionFrame(message);
    if (!frame) return false;
    Pending pending;
    {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(frame->request);
      if (it == pending_.end()) return false;
      std::vector<std::uint8_t>& output = it->second.output;
      if (frame->output.size() > it->second.outputLength - output.size()) return false;
      output.insert(output.end(), frame->output.begin(), frame->output.end());
      if (frame->kind == DeviceCompletionFrame::Kind::Data) return true;
      pending = std::move(it->second);
      pending_.erase(it);
    }
    pending.done(DeviceIoCompletion{frame->status, frame->information, std::move(pending.output)});
    return true;
  }

  const int socket_;
  std::mutex writeMutex_;  // one frame at a time on the socket
  hp::FrameReader reader_;  // used by the holder of the read side only
  std::mutex mutex_;
  std::condition_variable waitersWake_;  // the read side came free or completions were read
  std::condition_variable readerWake_;   // the last waiter left work behind, or Close ran
  std::map<std::uint64_t, Pending> pending_;  // guarded by mutex_
  std::uint64_t nextRequest_ = 1;            // guarded by mutex_
  int waiters_ = 0;                          // guarded by mutex_: threads in ReadUntil
  bool reading_ = false;                     // guarded by mutex_: someone holds the read side
  bool broken_ = false;                      // guarded by mutex_
  bool closed_ = false;                      // guarded by mutex_
};

// One open handle. Waits fetch their completions from the connection; its
// reader thread serves the requests nobody waits for. A waiter may keep the
// connection (not the handle) alive a little past the close.
class HostDeviceSession final : public DeviceIoSession {
 public:
  HostDeviceSession(int socket, hp::FrameReader reader)
      : connection_(std::make_shared<HostDeviceConnection>(socket, std::move(reader))),
        reader_([connection = connection_] { connection->ReadUnattended(); }) {}

  ~HostDeviceSession() override {
    connection_->Close();
    reader_.join();
  }

  void Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength,
            std::function<void(DeviceIoCompletion)> done) override {
    connection_->Send(code, input, outputLength, std::move(done));
  }

  void CancelAll() override { connection_->CancelAll(); }

  std::weak_ptr<OverlappedCompletionPump> CompletionPump() override { return connection_; }

 private:
  const std::shared_ptr<HostDeviceConnection> connection_;
  std::thread reader_;
};

}  // namespace

std::optional<NTSTATUS> ReadDeviceOpenReply(const json& reply) {
  const auto status = hp::ReadUint32(reply, "status");
  if (!status || hp::ReadUint32(reply, "error") != 0u) return std::nullopt;
  return static_cast<NTSTATUS>(*status);
}

std::optional<DeviceCompletionFrame> ReadDeviceCompletionFrame(const json& frame) {
  const auto op = frame.find("op");
  const auto request = hp::ReadUint64(frame, "request");
  const auto hex = frame.find("output");
  if (op == frame.end() || !request || hex == frame.end() || !hex->is_string()) return std::nullopt;
  auto output = hp::BytesFromHex(hex->get_ref<const std::string&>());
  if (!output) return std::nullopt;
  DeviceCompletionFrame read;
  read.request = *request;
  read.output = std::move(*output);
  if (*op == "ioctlData") {
    read.kind = DeviceCompletionFrame::Kind::Data;
    return read;
  }
  const auto status = hp::ReadUint32(frame, "status");
  const auto information = hp::ReadUint32(frame, "information");
  if (*op != "ioctlDone" || !status || !information) return std::nullopt;
  read.status = static_cast<NTSTATUS>(*status);
  read.information = *information;
  return read;
}

NTSTATUS HostDeviceIo::Open(std::u16string_view path, std::uint32_t desiredAccess,
                            std::unique_ptr<DeviceIoSession>* session) {
  const std::string socketPath = socketPath_.empty() ? hp::HostSocketPathFromEnvironment() : socketPath_;
  Win32Error error = ERROR_SUCCESS;
  const int socket = socketPath.empty() ? -1 : hp::ConnectUnixSocket(socketPath, error);
  if (socket < 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  hp::FrameReader reader;
  json reply;
  const json open{{"op", "openDevice"}, {"id", 1}, {"path", Utf16ToUtf8(path)}, {"access", desiredAccess}};
  const auto status = hp::WriteFrame(socket, open) && hp::ReadFrame(socket, reader, reply)
                          ? ReadDeviceOpenReply(reply)
                          : std::nullopt;
  if (!status) {
    hp::CloseSocket(socket);
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (!NtSuccess(*status)) {
    hp::CloseSocket(socket);
    return *status;
  }
  *session = std::make_unique<HostDeviceSession>(socket, std::move(reader));
  return STATUS_SUCCESS;
}

HostDeviceIo* HostDeviceIo::FromEnvironment() {
  static HostDeviceIo provider;
  return hp::HostSocketPathFromEnvironment().empty() ? nullptr : &provider;
}

}  // namespace quill::platform
