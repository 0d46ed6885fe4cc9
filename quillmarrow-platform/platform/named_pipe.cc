#include "platform/named_pipe.h"

#include <unistd.h>

#include "platform/pipe_end.h"
#include "platform/pipe_names.h"
#include "platform/pipe_security.h"
#include "platform/sync.h"

namespace quill::platform {

namespace {

constexpr std::uint32_t kPipeTypeMessage = 0x00000004;

// Runs an overlapped call without an OVERLAPPED of the caller's: waits for
// its completion.
template <typename Call>
Win32Error Synchronously(std::uint32_t* bytes, Call call) {
  Event event(EventReset::Manual);
  Overlapped overlapped;
  overlapped.event = &event;
  const Win32Error started = call(overlapped);
  if (started != ERROR_IO_PENDING) return started;
  return GetOverlappedResult(overlapped, bytes, INFINITE);
}

void Prepare(Overlapped& overlapped) {
  overlapped.internal.store(STATUS_PENDING);
  overlapped.internalHigh.store(0);
  overlapped.pump.reset();
  if (overlapped.event != nullptr) overlapped.event->Reset();
}

}  // namespace

PipeHandle::PipeHandle() = default;
PipeHandle::PipeHandle(std::shared_ptr<PipeEnd> end) : end_(std::move(end)) {}
PipeHandle::~PipeHandle() { Close(); }
PipeHandle::PipeHandle(PipeHandle&& other) noexcept : end_(std::move(other.end_)) {}

PipeHandle& PipeHandle::operator=(PipeHandle&& other) noexcept {
  if (this != &other) {
    Close();
    end_ = std::move(other.end_);
  }
  return *this;
}

bool PipeHandle::IsOpen() const { return end_ != nullptr; }

void PipeHandle::Close() {
  if (!end_) return;
  end_->operations->CloseAndWait();
  if (end_->server) {
    bool listening = false;
    {
      std::lock_guard lock(end_->mutex);
      listening = end_->state == PipeEnd::State::Listening;
    }
    if (listening) end_->name->EndWaiting();
    end_->DropClient();
    end_->name->Leave();
  } else {
    std::lock_guard lock(end_->mutex);
    end_->socket.Reset();
  }
  end_.reset();
}

Win32Error PipeHandle::Connect(Overlapped* overlapped) {
  if (overlapped != nullptr) return ConnectOverlapped(*overlapped);
  return Synchronously(nullptr, [this](Overlapped& own) { return ConnectOverlapped(own); });
}

Win32Error PipeHandle::ConnectOverlapped(Overlapped& overlapped) {
  if (!end_) return ERROR_INVALID_HANDLE;
  if (!end_->server) return ERROR_INVALID_FUNCTION;
  std::shared_ptr<UniqueFd> listener;
  {
    std::lock_guard lock(end_->mutex);
    if (end_->state == PipeEnd::State::Connected) {
      CompleteAtOnce(overlapped, STATUS_SUCCESS, 0);
      return ERROR_PIPE_CONNECTED;
    }
    if (end_->state == PipeEnd::State::Disconnected) {
      if (const Win32Error error = end_->name->BeginWaiting(&end_->listener); error != ERROR_SUCCESS) return error;
      end_->state = PipeEnd::State::Listening;
      end_->operations->Reopen();
    }
    listener = end_->listener;
  }
  if (!end_->operations->Begin()) return ERROR_INVALID_HANDLE;
  Prepare(overlapped);
  auto operation = std::make_shared<PipeConnectOperation>(end_, std::move(listener), &overlapped);
  const PipeStep step = operation->Step();
  if (step.done) {
    operation->Complete(step.status);
    return step.status == STATUS_SUCCESS ? ERROR_PIPE_CONNECTED : Win32ErrorFromNtStatus(step.status);
  }
  overlapped.pump = operation;
  end_->operations->AddPending(operation);
  return ERROR_IO_PENDING;
}

Win32Error PipeHandle::Read(void* buffer, std::uint32_t length, std::uint32_t* bytes, Overlapped* overlapped) {
  if (bytes != nullptr) *bytes = 0;
  if (overlapped != nullptr) return Transfer(false, buffer, length, bytes, *overlapped);
  return Synchronously(bytes, [&](Overlapped& own) { return Transfer(false, buffer, length, bytes, own); });
}

Win32Error PipeHandle::Write(const void* buffer, std::uint32_t length, std::uint32_t* bytes,
                             Overlapped* overlapped) {
  if (bytes != nullptr) *bytes = 0;
  // The transfer only reads a write's buffer.
  void* source = const_cast<void*>(buffer);
  if (overlapped != nullptr) return Transfer(true, source, length, bytes, *overlapped);
  return Synchronously(bytes, [&](Overlapped& own) { return Transfer(true, source, length, bytes, own); });
}

Win32Error PipeHandle::Transfer(bool write, void* buffer, std::uint32_t length, std::uint32_t* bytes,
                                Overlapped& overlapped) {
  if (!end_) return ERROR_INVALID_HANDLE;
  PipeOperationSet& operations = *end_->operations;
  if (!operations.Begin()) return end_->server ? ERROR_PIPE_NOT_CONNECTED : ERROR_INVALID_HANDLE;
  int fd = -1;
  if (const Win32Error error = end_->ConnectedSocket(&fd); error != ERROR_SUCCESS) {
    operations.End();
    return error;
  }
  Prepare(overlapped);
  std::uint32_t done = 0;
  const PipeStep step = write ? WriteRest(fd, buffer, length, &done) : ReadSome(fd, buffer, length, &done);
  if (step.done) {
    operations.End();
    CompleteAtOnce(overlapped, step.status, done);
    if (bytes != nullptr) *bytes = done;
    return NtSuccess(step.status) ? ERROR_SUCCESS : Win32ErrorFromNtStatus(step.status);
  }
  using Direction = PipeTransferOperation::Direction;
  auto operation = std::make_shared<PipeTransferOperation>(write ? Direction::Write : Direction::Read, fd, buffer,
                                                           length, done, &overlapped, end_->operations);
  overlapped.pump = operation;
  operations.AddPending(operation);
  return ERROR_IO_PENDING;
}

Win32Error PipeHandle::CancelIoEx() {
  if (!end_) return ERROR_INVALID_HANDLE;
  return end_->operations->CancelAll();
}

Win32Error PipeHandle::Disconnect() {
  if (!end_) return ERROR_INVALID_HANDLE;
  if (!end_->server) return ERROR_INVALID_FUNCTION;
  end_->operations->CloseAndWait();
  PipeEnd::State state;
  {
    std::lock_guard lock(end_->mutex);
    state = end_->state;
  }
  if (state == PipeEnd::State::Listening) {
    end_->operations->Reopen();
    return ERROR_PIPE_LISTENING;
  }
  if (state == PipeEnd::State::Disconnected) return ERROR_PIPE_NOT_CONNECTED;
  end_->DropClient();
  return ERROR_SUCCESS;
}

Win32Error PipeHandle::ClientProcessId(std::uint32_t* pid) const {
  if (!end_) return ERROR_INVALID_HANDLE;
  if (!end_->server) {
    *pid = static_cast<std::uint32_t>(::getpid());
    return ERROR_SUCCESS;
  }
  std::lock_guard lock(end_->mutex);
  if (end_->state != PipeEnd::State::Connected) return ERROR_PIPE_NOT_CONNECTED;
  *pid = end_->peerPid;
  return ERROR_SUCCESS;
}

Win32Error PipeHandle::ServerProcessId(std::uint32_t* pid) const {
  if (!end_) return ERROR_INVALID_HANDLE;
  if (end_->server) {
    *pid = static_cast<std::uint32_t>(::getpid());
    return ERROR_SUCCESS;
  }
  std::lock_guard lock(end_->mutex);
  *pid = end_->peerPid;
  return ERROR_SUCCESS;
}

Win32Error CreateNamedPipe(std::u16string_view name, std::uint32_t openMode, std::uint32_t pipeMode,
                           std::uint32_t maxInstances, std::uint32_t /*outBufferSize*/,
                           std::uint32_t /*inBufferSize*/, std::uint32_t /*defaultTimeoutMs*/,
                           std::u16string_view securityDescriptorSddl, PipeHandle* pipe) {
  pipe->Close();
  if ((pipeMode & kPipeTypeMessage) != 0 || maxInstances == 0 || maxInstances > PIPE_UNLIMITED_INSTANCES) {
    return ERROR_INVALID_PARAMETER;
  }
  PipePaths paths;
  if (const Win32Error error = ResolvePipeName(name, &paths); error != ERROR_SUCCESS) return error;
  SecurityDescriptor descriptor;
  if (PipeSecurityDescriptor(securityDescriptorSddl, &descriptor) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
  std::shared_ptr<PipeNameOwner> owner;
  const bool first = (openMode & FILE_FLAG_FIRST_PIPE_INSTANCE) != 0;
  if (const Win32Error error = PipeNameOwner::Join(paths, first, maxInstances, &owner); error != ERROR_SUCCESS) {
    return error;
  }
  std::shared_ptr<UniqueFd> listener;
  if (const Win32Error error = owner->BeginWaiting(&listener); error != ERROR_SUCCESS) {
    owner->Leave();
    return error;
  }
  *pipe = PipeHandle(PipeEnd::Server(std::move(owner), std::move(descriptor), std::move(listener)));
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
