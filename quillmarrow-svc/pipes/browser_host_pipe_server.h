// The service's end of the browser host's connections:
// \\.\pipe\Tallowmere.Quillmarrow.BrowserHost, one instance at a time, the
// installed, signed "browserhost\quillbrowserhost.exe" admitted, one request
// and one reply per connection (u32 little-endian length, 1..1 MiB, then
// JSON). The server does not look inside the JSON: the installed handler
// answers it; the server frames, limits, admits and fails safely.
//
// Threads: Start, Stop and SetRequestHandler on the owner's thread; the
// handler runs on the server thread, one request at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "pipes/pipe_client_admission.h"
#include "platform/named_pipe.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace quill {

// Takes the request's payload text, returns the whole reply text; may throw.
using BrowserHostRequestHandler = std::function<std::string(std::string_view request)>;
// Admission of one connected instance; fills `reason` on refusal.
using BrowserHostAdmission = std::function<PipeClientAdmission(const platform::PipeHandle& pipe, std::string& reason)>;

inline constexpr std::u16string_view kBrowserHostPipeName = u"\\\\.\\pipe\\Tallowmere.Quillmarrow.BrowserHost";
inline constexpr std::uint32_t kBrowserHostMaxPayload = 1048576;

// The server's own replies.
inline constexpr std::string_view kInvalidPayloadSizeReply =
    "{\"ok\":false,\"received\":0,\"stored\":0,\"error\":\"invalid payload size\"}";
inline constexpr std::string_view kHandlerUnavailableReply =
    "{\"ok\":false,\"received\":0,\"stored\":0,\"error\":\"browser host request handler unavailable\"}";
inline constexpr std::string_view kHandlerFailedReply =
    "{\"ok\":false,\"received\":0,\"stored\":0,\"error\":\"request handler failed\"}";

struct BrowserHostPipeOptions {
  BrowserHostAdmission admission;  // empty: the installed, signed browser host
  // The whole request, from the client's connect to the end of the reply:
  // no wait of its reads and writes goes past it, however the client paces
  // its bytes. The service's is 30 s; tests shorten it.
  std::uint32_t requestTimeoutMs = 30000;
};

class BrowserHostPipeServer {
 public:
  BrowserHostPipeServer();
  explicit BrowserHostPipeServer(BrowserHostPipeOptions options);
  ~BrowserHostPipeServer();  // Stop, then the handler is released
  BrowserHostPipeServer(const BrowserHostPipeServer&) = delete;
  BrowserHostPipeServer& operator=(const BrowserHostPipeServer&) = delete;

  void SetRequestHandler(BrowserHostRequestHandler handler);
  // Nothing when the thread exists. Throws platform::HresultError when the
  // stop event cannot be made, std::system_error without a thread.
  void Start();
  // Ends a transfer in progress at once and joins. Any number of calls.
  void Stop();

 private:
  void ServeLoop();
  // Creates the one instance; false (logged) on failure.
  bool CreateInstance(platform::PipeHandle& instance);
  // True once a client connected; false when stopping or the connect failed.
  bool WaitForClient(platform::PipeHandle& instance);
  using Deadline = std::chrono::steady_clock::time_point;

  void HandleConnection(platform::PipeHandle& pipe, Deadline deadline);
  std::string Answer(std::string_view request);
  // Moves exactly `length` bytes in rounds of at most 64 KiB; false once the
  // request's deadline has passed or the stop came (which cancels a round).
  bool TransferExactly(platform::PipeHandle& pipe, bool write, char* buffer, std::uint32_t length,
                       Deadline deadline);
  bool WriteFrame(platform::PipeHandle& pipe, std::string_view text, Deadline deadline);

  const BrowserHostPipeOptions options_;
  std::atomic<bool> stopRequested_{false};
  std::unique_ptr<platform::Event> stopEvent_;  // set while started
  platform::Thread serverThread_;
  std::mutex connectionLock_;
  platform::PipeHandle* connection_ = nullptr;  // connectionLock_; the one being served
  std::mutex handlerLock_;
  BrowserHostRequestHandler handler_;  // handlerLock_
};

}  // namespace quill
