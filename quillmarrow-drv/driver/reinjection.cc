#include "driver/reinjection.h"

#include "platform/ip_adapters.h"
#include "platform/kernel_dpc.h"

namespace quill::drv {

namespace {

constexpr std::int64_t kIdleWait = 50'000'000;  // 5 s in 100-ns units

struct ReinjectionContext {
  kernel::Dpc dpc;
  std::uint64_t requestId;
  kernel::NetBufferList* clone;
  std::uint16_t addressFamily;
  std::uint32_t compartmentId;
  std::uint32_t interfaceIndex;
  std::uint32_t subInterfaceIndex;
};

void RaiseInFlight() {
  HeldRequestState& held = Driver().held;
  if (kernel::InterlockedIncrement(held.reinjectionsInFlight) == 1) held.reinjectionIdle.Clear();
}

void LowerInFlight() {
  HeldRequestState& held = Driver().held;
  if (kernel::InterlockedDecrement(held.reinjectionsInFlight) > 0) return;
  // A count below 0 is corrected to 0.
  kernel::InterlockedExchange(held.reinjectionsInFlight, 0);
  held.reinjectionIdle.Set();
}

void Finish(ReinjectionContext* context) {
  kernel::FreeCloneNetBufferList(context->clone, 0);
  DriverFree(context);
  LowerInFlight();
}

void InjectComplete(void* completionContext, kernel::NetBufferList*, bool) {
  Finish(static_cast<ReinjectionContext*>(completionContext));
}

}  // namespace

NTSTATUS StartReinjection(const HeldRequest& request, kernel::NetBufferList* clone) {
  auto* context = static_cast<ReinjectionContext*>(DriverAllocate(sizeof(ReinjectionContext)));
  if (context == nullptr) {
    kernel::CompleteOperation(request.completionContext, nullptr);
    kernel::FreeCloneNetBufferList(clone, 0);
    return platform::STATUS_INSUFFICIENT_RESOURCES;
  }
  context->requestId = request.requestId;
  context->clone = clone;
  context->addressFamily = request.key.ipVersion == 6 ? platform::kAfInet6 : platform::kAfInet;
  context->compartmentId = request.compartmentId;
  context->interfaceIndex = request.interfaceIndex;
  context->subInterfaceIndex = request.subInterfaceIndex;
  kernel::InitializeDpc(&context->dpc, ReinjectDpc, context);
  RaiseInFlight();
  kernel::CompleteOperation(request.completionContext, clone);
  if (!kernel::InsertQueueDpc(&context->dpc, nullptr, nullptr)) {
    Finish(context);
    return platform::STATUS_UNSUCCESSFUL;
  }
  return platform::STATUS_SUCCESS;
}

void ReinjectDpc(kernel::Dpc*, void* deferredContext, void*, void*) {
  auto* context = static_cast<ReinjectionContext*>(deferredContext);
  NTSTATUS status = kernel::InjectTransportReceiveAsync(
      Driver().injectionHandle, nullptr, nullptr, 0, context->addressFamily, context->compartmentId,
      context->interfaceIndex, context->subInterfaceIndex, context->clone, InjectComplete, context);
  if (!platform::NtSuccess(status)) Finish(context);
}

void WaitForReinjections() {
  HeldRequestState& held = Driver().held;
  while (kernel::InterlockedRead(held.reinjectionsInFlight) > 0) {
    kernel::WaitForSingleObject(held.reinjectionIdle, kIdleWait);
  }
}

std::int32_t ReinjectionsInFlight() { return kernel::InterlockedRead(Driver().held.reinjectionsInFlight); }

}  // namespace quill::drv
