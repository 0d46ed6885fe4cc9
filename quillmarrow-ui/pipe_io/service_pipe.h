// The client end of the service's UI pipe and its byte transfers.
//
// A ServicePipe pairs the pipe handle with a cancel event. Once the event is
// set (Cancel, from any thread) the transfer in flight ends with "pipe
// operation aborted" and every later one fails at once with "pipe connection
// aborted"; nothing resets it, so the pipe is finished for good. Each
// transfer moves at most 64 KiB and uses its own OVERLAPPED record and event.
//
// Shared by std::shared_ptr between the connection and the exchanges running
// on it; the last owner cancels the pending I/O and closes both handles.
// Transfers block the calling thread, which must not be a UI event loop.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "pipe_io/io_error.h"
#include "pipe_io/result.h"
#include "platform/named_pipe.h"
#include "platform/sync.h"

namespace quill::ui_lib {

inline constexpr std::uint32_t kMaxTransferBytes = 65536;

class ServicePipe {
 public:
  ServicePipe(platform::PipeHandle handle, platform::Event cancel);
  ~ServicePipe();
  ServicePipe(const ServicePipe&) = delete;
  ServicePipe& operator=(const ServicePipe&) = delete;

  // Sets the cancel event and aborts the transfer in flight. Any thread.
  void Cancel();
  bool IsCancelled() const { return cancel_.IsSet(); }
  const platform::PipeHandle& Handle() const { return handle_; }
  platform::PipeHandle& Handle() { return handle_; }

 private:
  platform::PipeHandle handle_;
  platform::Event cancel_;
};

using SharedServicePipe = std::shared_ptr<ServicePipe>;

namespace service_client {

// Opens the pipe `name` ("\\.\pipe\..." in UTF-8) for overlapped I/O at
// identification level, without waiting for a busy pipe. A system error when
// no server listens or the open is refused.
Result<SharedServicePipe, IoError> open_service_pipe(std::string_view name);

}  // namespace service_client

namespace pipe_io {

enum class Direction { Read, Write };

// One ReadFile or WriteFile of at most min(length, 64 KiB) bytes: the bytes
// moved (at least 1), or an error; a transfer of zero bytes is "pipe closed".
Result<std::uint32_t, IoError> transfer_chunk(ServicePipe& pipe, std::uint8_t* buffer, std::size_t length,
                                              Direction direction);

// Fills `buffer` completely, or returns the first error; nothing for length 0.
Result<std::size_t, IoError> read_exact(ServicePipe& pipe, std::uint8_t* buffer, std::size_t length);

// Writes all of `buffer`; bytes already written stay written on an error.
Result<std::size_t, IoError> write_all(ServicePipe& pipe, const std::uint8_t* buffer, std::size_t length);

}  // namespace pipe_io
}  // namespace quill::ui_lib
