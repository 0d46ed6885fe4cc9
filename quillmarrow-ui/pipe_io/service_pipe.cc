#include "pipe_io/service_pipe.h"

#include <algorithm>

#include "platform/overlapped.h"
#include "platform/process_security.h"
#include "platform/text.h"

namespace quill::ui_lib {
namespace {

// SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_DATA | FILE_READ_DATA.
constexpr std::uint32_t kPipeAccess = 0x100083;
// Overlapped, and the server may identify the client but not act as it.
constexpr std::uint32_t kPipeFlags =
    platform::FILE_FLAG_OVERLAPPED | platform::SECURITY_SQOS_PRESENT | platform::SECURITY_IDENTIFICATION;

IoError Aborted(const char* text) { return MakeIoError(IoErrorKind::TimedOut, text); }

}  // namespace

ServicePipe::ServicePipe(platform::PipeHandle handle, platform::Event cancel)
    : handle_(std::move(handle)), cancel_(std::move(cancel)) {}

ServicePipe::~ServicePipe() {
  handle_.CancelIoEx();
  handle_.Close();
}

void ServicePipe::Cancel() {
  // The event first: a transfer that becomes pending after this cancel
  // finds it set and cancels itself.
  cancel_.Set();
  handle_.CancelIoEx();
}

namespace service_client {

Result<SharedServicePipe, IoError> open_service_pipe(std::string_view name) {
  platform::PipeHandle handle;
  const platform::Win32Error error = platform::OpenPipe(platform::Utf8ToUtf16(name), kPipeAccess, kPipeFlags, &handle);
  if (error != platform::ERROR_SUCCESS) return Result<SharedServicePipe, IoError>::Fail(SystemIoError(error));
  platform::Event cancel(platform::EventReset::Manual);
  return Result<SharedServicePipe, IoError>::Ok(std::make_shared<ServicePipe>(std::move(handle), std::move(cancel)));
}

}  // namespace service_client

namespace pipe_io {

Result<std::uint32_t, IoError> transfer_chunk(ServicePipe& pipe, std::uint8_t* buffer, std::size_t length,
                                              Direction direction) {
  using Outcome = Result<std::uint32_t, IoError>;
  if (pipe.IsCancelled()) return Outcome::Fail(Aborted("pipe connection aborted"));
  platform::Event done(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &done;
  const auto count = static_cast<std::uint32_t>(std::min<std::size_t>(length, kMaxTransferBytes));
  std::uint32_t bytes = 0;
  platform::Win32Error error = direction == Direction::Write
                                   ? pipe.Handle().Write(buffer, count, &bytes, &overlapped)
                                   : pipe.Handle().Read(buffer, count, &bytes, &overlapped);
  if (error == platform::ERROR_IO_PENDING) {
    // A cancel that came between the first test and now found nothing to
    // abort; this transfer aborts itself.
    if (pipe.IsCancelled()) pipe.Handle().CancelIoEx();
    // The wait performs the transfer on this thread; Cancel ends it early.
    error = platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE);
    if (error == platform::ERROR_OPERATION_ABORTED && pipe.IsCancelled()) {
      return Outcome::Fail(Aborted("pipe operation aborted"));
    }
  }
  if (error != platform::ERROR_SUCCESS) return Outcome::Fail(SystemIoError(error));
  if (bytes == 0) return Outcome::Fail(MakeIoError(IoErrorKind::UnexpectedEnd, "pipe closed"));
  return Outcome::Ok(bytes);
}

namespace {

Result<std::size_t, IoError> TransferAll(ServicePipe& pipe, std::uint8_t* buffer, std::size_t length,
                                         Direction direction) {
  std::size_t done = 0;
  while (done < length) {
    auto moved = transfer_chunk(pipe, buffer + done, length - done, direction);
    if (!moved.ok()) return Result<std::size_t, IoError>::Fail(std::move(moved.error()));
    done += moved.value();
  }
  return Result<std::size_t, IoError>::Ok(done);
}

}  // namespace

Result<std::size_t, IoError> read_exact(ServicePipe& pipe, std::uint8_t* buffer, std::size_t length) {
  return TransferAll(pipe, buffer, length, Direction::Read);
}

Result<std::size_t, IoError> write_all(ServicePipe& pipe, const std::uint8_t* buffer, std::size_t length) {
  // A write only reads the buffer.
  return TransferAll(pipe, const_cast<std::uint8_t*>(buffer), length, Direction::Write);
}

}  // namespace pipe_io
}  // namespace quill::ui_lib
