// Deferred procedure calls: a routine queued from any level runs later at
// DISPATCH_LEVEL on the kernel's DPC thread (another thread than the one that
// queued it). A DPC object is queued at most once at a time.
#pragma once

#include <cstdint>

namespace quill::platform::kernel {

struct Dpc;
using DeferredRoutine = void (*)(Dpc* dpc, void* context, void* argument1, void* argument2);

// KDPC. Storage belongs to the caller and must outlive the call of its routine.
struct Dpc {
  DeferredRoutine routine = nullptr;
  void* context = nullptr;
  void* argument1 = nullptr;
  void* argument2 = nullptr;
  bool queued = false;  // guarded by the DPC queue's lock
  Dpc* next = nullptr;
};

void InitializeDpc(Dpc* dpc, DeferredRoutine routine, void* context);
// False when the DPC is already queued (the call then changes nothing).
bool InsertQueueDpc(Dpc* dpc, void* argument1, void* argument2);
// Returns once every DPC queued before the call has run.
void FlushQueuedDpcs();

}  // namespace quill::platform::kernel
