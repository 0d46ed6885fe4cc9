// System threads (PsCreateSystemThread): a kernel thread that runs a start
// routine at PASSIVE_LEVEL until it returns or calls TerminateSystemThread.
// The handle is a dispatcher object, signalled when the thread has ended;
// the creator waits on it and closes it.
#pragma once

#include <cstdint>

#include "platform/kernel_sync.h"
#include "platform/status.h"

namespace quill::platform::kernel {

class SystemThread;
using ThreadStartRoutine = void (*)(void* context);

// STATUS_INSUFFICIENT_RESOURCES when the thread object cannot be had.
NTSTATUS CreateSystemThread(ThreadStartRoutine routine, void* context, SystemThread** handle);

// Ends the calling system thread; does not return.
[[noreturn]] void TerminateSystemThread(NTSTATUS exitStatus);

// Closes the handle; the thread itself runs on until it ends.
void CloseSystemThreadHandle(SystemThread* handle);

// The dispatcher object of a thread, for WaitForSingleObject.
DispatcherObject& ThreadObject(SystemThread* handle);
NTSTATUS ThreadExitStatus(SystemThread* handle);

}  // namespace quill::platform::kernel
