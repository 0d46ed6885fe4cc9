// Named pipes in byte mode: CreateNamedPipeW, ConnectNamedPipe, CreateFileW
// on "\\.\pipe\<name>", WaitNamedPipeW, overlapped ReadFile/WriteFile,
// CancelIoEx, DisconnectNamedPipe, GetNamedPipeClientProcessId,
// GetNamedPipeServerProcessId and CloseHandle.
//
// On the host a pipe name is a Unix stream socket in the machine's pipe
// folder, $QUILL_ROOT/pipes (platform/pipe_names.h: which names are valid;
// platform/pipe_name_owner.h: which process may serve a name). A client's
// open goes through a short handshake (platform/pipe_handshake.h) in which
// the server end checks the pipe's descriptor against the client's account
// from the socket's peer credentials (platform/pipe_security.h).
//
// Transfers (platform/pipe_io.h): an overlapped read or write that cannot
// complete at once is pending; GetOverlappedResult with a wait performs it
// on the waiting thread, and a plain wait on the OVERLAPPED's event sees its
// completion as well (the pipe I/O thread completes it). A write completes
// when all its bytes are written. A read or write of a pipe whose other end
// has gone fails with ERROR_BROKEN_PIPE (read) or ERROR_NO_DATA (write).
//
// The server end of a connected pipe holds the client's process descriptor
// and registers it (platform/peer_processes.h) until it disconnects, so
// OpenProcess of the client's pid names exactly the connected process.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/overlapped.h"
#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t PIPE_ACCESS_DUPLEX = 0x00000003;
inline constexpr std::uint32_t FILE_FLAG_FIRST_PIPE_INSTANCE = 0x00080000;
inline constexpr std::uint32_t FILE_FLAG_OVERLAPPED = 0x40000000;
inline constexpr std::uint32_t PIPE_TYPE_BYTE = 0, PIPE_READMODE_BYTE = 0, PIPE_WAIT = 0;
inline constexpr std::uint32_t PIPE_REJECT_REMOTE_CLIENTS = 0x00000008;
inline constexpr std::uint32_t PIPE_UNLIMITED_INSTANCES = 255;
inline constexpr std::uint32_t SECURITY_SQOS_PRESENT = 0x00100000;
inline constexpr std::uint32_t SECURITY_IDENTIFICATION = 0x00010000;
inline constexpr std::uint32_t NMPWAIT_WAIT_FOREVER = 0xFFFFFFFF;

struct PipeEnd;

// One end of a pipe: a server instance or a client's open. Move-only; closes
// on destruction. Read, Write, Connect, CancelIoEx, Disconnect and the
// process ids may be called from different threads at once; Close, moving
// and destruction need the owner's exclusive use. Every call on a closed
// handle fails with ERROR_INVALID_HANDLE.
class PipeHandle {
 public:
  PipeHandle();
  ~PipeHandle();
  PipeHandle(PipeHandle&& other) noexcept;
  PipeHandle& operator=(PipeHandle&& other) noexcept;
  PipeHandle(const PipeHandle&) = delete;
  PipeHandle& operator=(const PipeHandle&) = delete;

  bool IsOpen() const;
  // CloseHandle: cancels the pending operations and returns once no transfer
  // touches the pipe any more.
  void Close();
  // ConnectNamedPipe (server end). With an Overlapped: ERROR_IO_PENDING,
  // ERROR_PIPE_CONNECTED (a client came before the call; the event is set as
  // well), or an error. Without one it waits: ERROR_SUCCESS or
  // ERROR_PIPE_CONNECTED. After Disconnect the instance waits anew.
  Win32Error Connect(Overlapped* overlapped);
  // ReadFile / WriteFile in byte mode. With an Overlapped: ERROR_SUCCESS
  // (done at once, *bytes set, event set), ERROR_IO_PENDING, or the error
  // (ERROR_BROKEN_PIPE when the other end has gone, ERROR_NO_DATA on a write
  // to a closing pipe, ERROR_PIPE_LISTENING before a client connected,
  // ERROR_PIPE_NOT_CONNECTED after a disconnect). Without one the call waits.
  // The buffer and the Overlapped must stay valid until completion.
  Win32Error Read(void* buffer, std::uint32_t length, std::uint32_t* bytes, Overlapped* overlapped);
  Win32Error Write(const void* buffer, std::uint32_t length, std::uint32_t* bytes, Overlapped* overlapped);
  // Completes every pending operation of the handle with
  // ERROR_OPERATION_ABORTED (with the bytes moved so far); ERROR_NOT_FOUND
  // when none is pending.
  Win32Error CancelIoEx();
  // DisconnectNamedPipe (server end): cancels the pending operations, waits
  // until no transfer touches the pipe, and drops the client, whose next
  // read fails with ERROR_BROKEN_PIPE. ERROR_PIPE_LISTENING when no client
  // was connected, ERROR_PIPE_NOT_CONNECTED when already disconnected.
  Win32Error Disconnect();
  // GetNamedPipeClientProcessId / GetNamedPipeServerProcessId, on either
  // end; ERROR_PIPE_NOT_CONNECTED when the server end has no client.
  Win32Error ClientProcessId(std::uint32_t* pid) const;
  Win32Error ServerProcessId(std::uint32_t* pid) const;

 private:
  friend Win32Error CreateNamedPipe(std::u16string_view, std::uint32_t, std::uint32_t, std::uint32_t,
                                    std::uint32_t, std::uint32_t, std::uint32_t, std::u16string_view,
                                    PipeHandle*);
  friend Win32Error OpenPipe(std::u16string_view, std::uint32_t, std::uint32_t, PipeHandle*);
  explicit PipeHandle(std::shared_ptr<PipeEnd> end);
  Win32Error ConnectOverlapped(Overlapped& overlapped);
  Win32Error Transfer(bool write, void* buffer, std::uint32_t length, std::uint32_t* bytes,
                      Overlapped& overlapped);
  std::shared_ptr<PipeEnd> end_;
};

// CreateNamedPipeW. `name` is the whole "\\.\pipe\<name>" text.
// `securityDescriptorSddl` is the SDDL text the caller would convert with
// ConvertStringSecurityDescriptorToSecurityDescriptorW (empty: the default
// descriptor); a text that is not valid gives ERROR_INVALID_PARAMETER, as do
// a message-mode pipe and a maximum outside 1..PIPE_UNLIMITED_INSTANCES.
// ERROR_ACCESS_DENIED when another process serves the name, or with
// FILE_FLAG_FIRST_PIPE_INSTANCE when the name has instances; ERROR_PIPE_BUSY
// when `maxInstances` exist; ERROR_INVALID_NAME; ERROR_PATH_NOT_FOUND without
// QUILL_ROOT. The buffer sizes and the default time-out are not used.
Win32Error CreateNamedPipe(std::u16string_view name, std::uint32_t openMode, std::uint32_t pipeMode,
                           std::uint32_t maxInstances, std::uint32_t outBufferSize, std::uint32_t inBufferSize,
                           std::uint32_t defaultTimeoutMs, std::u16string_view securityDescriptorSddl,
                           PipeHandle* pipe);

// CreateFileW(name, desiredAccess, 0, nullptr, OPEN_EXISTING, flagsAndAttributes)
// on a pipe name: ERROR_FILE_NOT_FOUND (no instance of that name),
// ERROR_PIPE_BUSY (no instance took the client within the handshake's answer
// time, or kPipeQueuedClients clients queue already), ERROR_ACCESS_DENIED
// (the pipe's descriptor refuses this process's account the access),
// ERROR_INVALID_NAME. Clients queue for the instances
// (platform/pipe_name_owner.h): one that opens while every instance is busy
// is taken by the next instance that waits for a client, if that comes in
// time. Every handle may be used with and without an Overlapped; the flags
// (overlapped, impersonation level) change nothing here.
Win32Error OpenPipe(std::u16string_view name, std::uint32_t desiredAccess, std::uint32_t flagsAndAttributes,
                    PipeHandle* pipe);

// WaitNamedPipeW: ERROR_SUCCESS once an instance waits for a client (which
// does not keep it for this caller), ERROR_SEM_TIMEOUT after `timeoutMs`
// (NMPWAIT_WAIT_FOREVER: no limit; 0: 50 ms), ERROR_FILE_NOT_FOUND when no
// instance of the name exists or once the last one went. It sleeps until the
// name changes (platform/pipe_name_watch.h), so it returns as soon as an
// instance waits; ERROR_NO_SYSTEM_RESOURCES when it would have to wait and
// the account has no inotify instance left.
Win32Error WaitNamedPipe(std::u16string_view name, std::uint32_t timeoutMs);

}  // namespace quill::platform
