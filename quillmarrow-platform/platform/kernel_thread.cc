#include "platform/kernel_thread.h"

#include <memory>
#include <new>
#include <thread>

#include "platform/kernel_bugcheck.h"
#include "platform/kernel_dispatcher.h"
#include "platform/kernel_pool.h"

namespace quill::platform::kernel {

namespace {

constexpr std::uint32_t kThreadTag = PoolTag("Thre");

struct ThreadExit {
  NTSTATUS status;
};

}  // namespace

// Shared by the handle and the running thread; the last of the two frees it.
class SystemThread : public DispatcherObject {
 public:
  std::thread thread;
  NTSTATUS exitStatus = STATUS_PENDING;
  int references = 2;  // guarded by the dispatcher lock
};

namespace {

void Release(SystemThread* object) {
  bool last;
  {
    std::lock_guard lock(Dispatcher::Mutex());
    last = --object->references == 0;
  }
  if (!last) return;
  if (object->thread.joinable()) object->thread.detach();
  object->~SystemThread();
  FreePoolWithTag(object, kThreadTag);
}

void RunThread(SystemThread* object, ThreadStartRoutine routine, void* context) {
  Dispatcher::EnterSystemThread();
  NTSTATUS status = STATUS_SUCCESS;
  try {
    routine(context);
  } catch (const ThreadExit& exit) {
    status = exit.status;
  }
  if (CurrentIrql() != PASSIVE_LEVEL) BugCheck(IRQL_NOT_LESS_OR_EQUAL, "system thread ended above PASSIVE_LEVEL");
  Dispatcher::LeaveSystemThread();
  {
    std::lock_guard lock(Dispatcher::Mutex());
    object->exitStatus = status;
    Dispatcher::SignalLocked(*object);
  }
  Release(object);
}

}  // namespace

NTSTATUS CreateSystemThread(ThreadStartRoutine routine, void* context, SystemThread** handle) {
  *handle = nullptr;
  void* memory = AllocatePoolWithTag(PoolType::NonPagedPoolNx, sizeof(SystemThread), kThreadTag);
  if (memory == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  auto* object = new (memory) SystemThread;
  {
    std::lock_guard lock(Dispatcher::Mutex());
    Dispatcher::SetStateLocked(*object, false, false);
  }
  Dispatcher::SystemThreadCreated();
  object->thread = std::thread(RunThread, object, routine, context);
  *handle = object;
  return STATUS_SUCCESS;
}

void TerminateSystemThread(NTSTATUS exitStatus) { throw ThreadExit{exitStatus}; }

void CloseSystemThreadHandle(SystemThread* handle) {
  bool ended;
  {
    std::lock_guard lock(Dispatcher::Mutex());
    ended = Dispatcher::IsSignaledLocked(*handle);
  }
  // A thread that has ended is joined so that nothing of it outlives the
  // handle; a running one is left to finish on its own.
  if (ended && handle->thread.joinable()) handle->thread.join();
  Release(handle);
}

DispatcherObject& ThreadObject(SystemThread* handle) { return *handle; }

NTSTATUS ThreadExitStatus(SystemThread* handle) {
  std::lock_guard lock(Dispatcher::Mutex());
  return handle->exitStatus;
}

}  // namespace quill::platform::kernel
