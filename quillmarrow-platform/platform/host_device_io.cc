#include "platform/host_device_io.h"

#include <sys/socket.h>

#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "platform/host_protocol.h"
#include "platform/service_control.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

std::string SocketPathFromEnvironment() {
  const char* path = std::getenv(std::string(kHostSocketVariable).c_str());
  return path != nullptr ? path : "";
}

// One handle: a connection with a reader thread that hands each ioctlDone
// frame to the completion routine of its request.
class HostDeviceSession final : public DeviceIoSession {
 public:
  HostDeviceSession(int socket, hp::FrameReader reader) : socket_(socket), reader_(std::move(reader)) {
    thread_ = std::thread([this] { ReadCompletions(); });
  }

  // The half-close tells the machine the handle is closed; it cancels what
  // is outstanding, sends those completions and closes its end.
  ~HostDeviceSession() override {
    ::shutdown(socket_, SHUT_WR);
    thread_.join();
    hp::CloseSocket(socket_);
  }

  void Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength,
            std::function<void(DeviceIoCompletion)> done) override {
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
      pending_.emplace(request, Pending{std::move(done), {}});
    }
    const json frame{{"op", "ioctl"},
                     {"request", request},
                     {"code", code},
                     {"input", hp::BytesToHex({input.begin(), input.end()})},
                     {"outputLength", outputLength}};
    if (!Write(frame)) Fail(request);
  }

  void CancelAll() override { Write({{"op", "cancel"}}); }

 private:
  bool Write(const json& frame) {
    std::lock_guard lock(writeMutex_);
    return hp::WriteFrame(socket_, frame);
  }

  void Fail(std::uint64_t request) {
    Pending pending;
    {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(request);
      if (it == pending_.end()) return;  // the reader completed it meanwhile
      pending = std::move(it->second);
      pending_.erase(it);
    }
    pending.done(DeviceIoCompletion{STATUS_INVALID_HANDLE, 0, {}});
  }

  // False for a frame that is not output or the completion of an
  // outstanding request.
  bool Complete(const json& frame) {
    const std::string op = frame.value("op", std::string());
    const auto request = frame.find("request");
    auto output = hp::BytesFromHex(frame.value("output", std::string()));
    if (request == frame.end() || !request->is_number_unsigned() || !output) return false;
    const std::uint64_t number = request->get<std::uint64_t>();
    if (op == "ioctlData") {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(number);
      if (it == pending_.end()) return false;
      it->second.output.insert(it->second.output.end(), output->begin(), output->end());
      return true;
    }
    const auto status = hp::ReadUint32(frame, "status");
    const auto information = hp::ReadUint32(frame, "information");
    if (op != "ioctlDone" || !status || !information) return false;
    Pending pending;
    {
      std::lock_guard lock(mutex_);
      const auto it = pending_.find(number);
      if (it == pending_.end()) return false;
      pending = std::move(it->second);
      pending_.erase(it);
    }
    pending.output.insert(pending.output.end(), output->begin(), output->end());
    pending.done(DeviceIoCompletion{static_cast<NTSTATUS>(*status), *information, std::move(pending.output)});
    return true;
  }

  void ReadCompletions() {
    json frame;
    while (hp::ReadFrame(socket_, reader_, frame) && Complete(frame)) {
    }
    // The machine closed the handle or broke the protocol: nothing more
    // will complete.
    hp::ShutdownSocket(socket_);
    std::map<std::uint64_t, Pending> pending;
    {
      std::lock_guard lock(mutex_);
      broken_ = true;
      pending.swap(pending_);
    }
    for (auto& [request, entry] : pending) entry.done(DeviceIoCompletion{STATUS_INVALID_HANDLE, 0, {}});
  }

  struct Pending {
    std::function<void(DeviceIoCompletion)> done;
    std::vector<std::uint8_t> output;  // ioctlData received so far
  };

  const int socket_;
  hp::FrameReader reader_;  // used by the reader thread only
  std::mutex writeMutex_;   // one frame at a time on the socket
  std::mutex mutex_;
  std::map<std::uint64_t, Pending> pending_;  // guarded by mutex_
  std::uint64_t nextRequest_ = 1;            // guarded by mutex_
  bool broken_ = false;                      // guarded by mutex_
  std::thread thread_;
};

}  // namespace

NTSTATUS HostDeviceIo::Open(std::u16string_view path, std::uint32_t desiredAccess,
                            std::unique_ptr<DeviceIoSession>* session) {
  const std::string socketPath = socketPath_.empty() ? SocketPathFromEnvironment() : socketPath_;
  Win32Error error = ERROR_SUCCESS;
  const int socket = socketPath.empty() ? -1 : hp::ConnectUnixSocket(socketPath, error);
  if (socket < 0) return STATUS_OBJECT_NAME_NOT_FOUND;
  hp::FrameReader reader;
  json reply;
  const json open{{"op", "openDevice"}, {"id", 1}, {"path", Utf16ToUtf8(path)}, {"access", desiredAccess}};
  const auto status = hp::WriteFrame(socket, open) && hp::ReadFrame(socket, reader, reply)
                          ? hp::ReadUint32(reply, "status")
                          : std::nullopt;
  if (!status || reply.value("error", 1u) != 0u) {
    hp::CloseSocket(socket);
    return STATUS_OBJECT_NAME_NOT_FOUND;
  }
  if (!NtSuccess(static_cast<NTSTATUS>(*status))) {
    hp::CloseSocket(socket);
    return static_cast<NTSTATUS>(*status);
  }
  *session = std::make_unique<HostDeviceSession>(socket, std::move(reader));
  return STATUS_SUCCESS;
}

HostDeviceIo* HostDeviceIo::FromEnvironment() {
  static HostDeviceIo provider;
  return SocketPathFromEnvironment().empty() ? nullptr : &provider;
}

}  // namespace quill::platform
