#include "pipes/browser_host_pipe_server.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "common/service_log.h"
#include "common/text_conversion.h"
#include "pipes/named_pipe_server.h"
#include "platform/overlapped.h"

namespace quill {
namespace {

constexpr std::u16string_view kBrowserHostImage = u"browserhost\\quillbrowserhost.exe";
constexpr std::uint32_t kBrowserPipeBufferBytes = 65536;
constexpr std::uint32_t kRoundBytes = 65536;
constexpr std::uint32_t kBrowserCreateRetryMs = 1000;

PipeClientAdmission VerifyInstalledBrowserHost(const platform::PipeHandle& pipe, std::string& reason) {
  return VerifyPipeClient(pipe, kBrowserHostImage, reason);
}

// Whole milliseconds left before `deadline`, rounded up; 0 once it passed.
std::uint32_t MsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<std::uint32_t>(std::min<std::int64_t>(left, platform::INFINITE - 1));
}

BrowserHostPipeOptions WithDefaultAdmission(BrowserHostPipeOptions options) {
  if (!options.admission) options.admission = VerifyInstalledBrowserHost;
  return options;
}

}  // namespace

BrowserHostPipeServer::BrowserHostPipeServer() : BrowserHostPipeServer(BrowserHostPipeOptions{}) {}

BrowserHostPipeServer::BrowserHostPipeServer(BrowserHostPipeOptions options)
    : options_(WithDefaultAdmission(std::move(options))) {}

BrowserHostPipeServer::~BrowserHostPipeServer() {
  Stop();
  std::lock_guard lock(handlerLock_);
  handler_ = nullptr;
}

void BrowserHostPipeServer::SetRequestHandler(BrowserHostRequestHandler handler) {
  std::lock_guard lock(handlerLock_);
  handler_ = std::move(handler);
}

void BrowserHostPipeServer::Start() {
  if (serverThread_.Joinable()) return;
  stopRequested_.store(false);
  stopEvent_ = std::make_unique<platform::Event>(platform::EventReset::Manual);
  serverThread_ = platform::Thread([this] {
    try {
      ServeLoop();
    } catch (const std::exception& error) {
      ServiceLog::Error("Browser host pipe server stopped with exception: {}", error.what());
    } catch (...) {
      ServiceLog::Error("Browser host pipe server stopped with unknown exception");
    }
  });
}

void BrowserHostPipeServer::Stop() {
  stopRequested_.store(true);
  if (stopEvent_) stopEvent_->Set();
  {
    std::lock_guard lock(connectionLock_);
    if (connection_ != nullptr) connection_->CancelIoEx();
  }
  if (serverThread_.Joinable()) serverThread_.JoinFor(platform::INFINITE);
  stopEvent_.reset();
}

void BrowserHostPipeServer::ServeLoop() {
  ServiceLog::Info("Browser host pipe server starting; pipe={}", WideToUtf8(kBrowserHostPipeName));
  while (!stopRequested_.load()) {
    platform::PipeHandle instance;
    if (!CreateInstance(instance)) {
      platform::WaitForEvent(*stopEvent_, kBrowserCreateRetryMs);
      continue;
    }
    if (!WaitForClient(instance)) continue;
    // One deadline from here: a client that paces its bytes cannot hold the
    // only instance longer than this.
    const Deadline deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(options_.requestTimeoutMs);
    if (stopRequested_.load()) break;
    std::string reason;
    PipeClientAdmission admission = options_.admission(instance, reason);
    if (!admission.admitted) {
      ServiceLog::Warn("Quillmarrow rejected a browser-host pipe client; reason={}", reason);
      instance.Disconnect();
      continue;
    }
    ServiceLog::Debug("Quillmarrow browser-host client connected; pid={}", admission.pid);
    {
      std::lock_guard lock(connectionLock_);
      connection_ = &instance;
    }
    HandleConnection(instance, deadline);
    {
      std::lock_guard lock(connectionLock_);
      connection_ = nullptr;
    }
    admission.process.Close();
  }
  ServiceLog::Info("Browser host pipe server stopped");
}

bool BrowserHostPipeServer::CreateInstance(platform::PipeHandle& instance) {
  // Never more than one instance: a second client finds the pipe busy.
  const std::uint32_t openMode =
      platform::PIPE_ACCESS_DUPLEX | platform::FILE_FLAG_OVERLAPPED | platform::FILE_FLAG_FIRST_PIPE_INSTANCE;
  const std::uint32_t pipeMode = platform::PIPE_TYPE_BYTE | platform::PIPE_READMODE_BYTE | platform::PIPE_WAIT |
                                 platform::PIPE_REJECT_REMOTE_CLIENTS;
  const platform::Win32Error error =
      platform::CreateNamedPipe(kBrowserHostPipeName, openMode, pipeMode, platform::PIPE_UNLIMITED_INSTANCES,
                                kBrowserPipeBufferBytes, kBrowserPipeBufferBytes, 0, kServicePipeSecurity, &instance);
  if (error == platform::ERROR_SUCCESS) return true;
  ServiceLog::Warn("Failed to create browser host pipe instance; error={}", error);
  return false;
}

bool BrowserHostPipeServer::WaitForClient(platform::PipeHandle& instance) {
  platform::Event connected(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &connected;
  platform::Win32Error error = instance.Connect(&overlapped);
  if (error == platform::ERROR_PIPE_CONNECTED) return true;
  if (error == platform::ERROR_IO_PENDING) {
    const platform::Event* events[] = {stopEvent_.get(), &connected};
    std::uint32_t bytes = 0;
    if (platform::WaitForEvents(events, platform::WaitFor::Any, platform::INFINITE) == platform::WAIT_OBJECT_0 + 1) {
      error = platform::GetOverlappedResult(overlapped, &bytes, 0);
      if (error == platform::ERROR_SUCCESS) return true;
    } else {
      instance.CancelIoEx();
      error = platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
    }
  }
  if (!stopRequested_.load()) ServiceLog::Debug("Browser host pipe connection failed; error={}", error);
  return false;
}

void BrowserHostPipeServer::HandleConnection(platform::PipeHandle& pipe, Deadline deadline) {
  unsigned char header[4];
  if (!TransferExactly(pipe, false, reinterpret_cast<char*>(header), 4, deadline)) return;
  const std::uint32_t length =
      header[0] | header[1] << 8 | header[2] << 16 | static_cast<std::uint32_t>(header[3]) << 24;
  if (length == 0 || length > kBrowserHostMaxPayload) {
    ServiceLog::Warn("Browser host pipe rejected invalid payload size; size={}", length);
    WriteFrame(pipe, kInvalidPayloadSizeReply, deadline);
    return;
  }
  std::string request(length, '\0');
  if (!TransferExactly(pipe, false, request.data(), length, deadline)) {
    ServiceLog::Warn("Browser host pipe client disconnected before sending full payload");
    return;
  }
  const std::string reply = Answer(request);
  if (reply.size() > kBrowserHostMaxPayload || !WriteFrame(pipe, reply, deadline)) {
    ServiceLog::Debug("Failed to write browser host pipe response; error={}", platform::ERROR_NO_DATA);
  }
}

std::string BrowserHostPipeServer::Answer(std::string_view request) {
  BrowserHostRequestHandler handler;
  {
    std::lock_guard lock(handlerLock_);
    handler = handler_;
  }
  if (!handler) return std::string(kHandlerUnavailableReply);
  try {
    return handler(request);
  } catch (const std::exception& error) {
    ServiceLog::Warn("Browser host request handler failed: {}", error.what());
  } catch (...) {
    ServiceLog::Warn("Browser host request handler failed with an unknown exception");
  }
  return std::string(kHandlerFailedReply);
}

bool BrowserHostPipeServer::WriteFrame(platform::PipeHandle& pipe, std::string_view text, Deadline deadline) {
  if (text.size() > kBrowserHostMaxPayload) return false;
  const auto length = static_cast<std::uint32_t>(text.size());
  char header[4] = {static_cast<char>(length & 0xFF), static_cast<char>(length >> 8 & 0xFF),
                    static_cast<char>(length >> 16 & 0xFF), static_cast<char>(length >> 24)};
  std::string body(text);
  return TransferExactly(pipe, true, header, 4, deadline) && TransferExactly(pipe, true, body.data(), length, deadline);
}

bool BrowserHostPipeServer::TransferExactly(platform::PipeHandle& pipe, bool write, char* buffer,
                                            std::uint32_t length, Deadline deadline) {
  std::uint32_t done = 0;
  while (done < length) {
    const std::uint32_t waitMs = MsUntil(deadline);
    if (waitMs == 0) return false;
    platform::Event io(platform::EventReset::Manual);
    platform::Overlapped overlapped;
    overlapped.event = &io;
    const std::uint32_t round = std::min(length - done, kRoundBytes);
    std::uint32_t bytes = 0;
    platform::Win32Error error = write ? pipe.Write(buffer + done, round, &bytes, &overlapped)
                                       : pipe.Read(buffer + done, round, &bytes, &overlapped);
    if (error == platform::ERROR_IO_PENDING) {
      // Stop cancels the pending operation; one it issued before this one
      // was pending is caught here.
      if (stopEvent_->IsSet()) pipe.CancelIoEx();
      error = platform::GetOverlappedResult(overlapped, &bytes, waitMs);
      if (error == platform::ERROR_IO_INCOMPLETE || error == platform::WAIT_TIMEOUT) {
        pipe.CancelIoEx();
        platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
        return false;
      }
    }
    if (error != platform::ERROR_SUCCESS || bytes == 0 || stopEvent_->IsSet()) return false;
    done += bytes;
  }
  return true;
}

}  // namespace quill
