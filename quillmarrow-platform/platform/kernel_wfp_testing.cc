#include "platform/kernel_wfp_testing.h"

#include <stdexcept>

#include "platform/kernel_wfp_state.h"

namespace quill::platform::kernel {

ScopedBusyCallout::ScopedBusyCallout(const Guid& calloutKey)
    : calloutKey_(calloutKey), state_(KernelWfpState::Current()) {
  if (state_ == nullptr) throw std::logic_error("ScopedBusyCallout without an installed filtering engine");
  refusedBefore_ = state_->RefusedUnregisters(calloutKey_);
  if (!state_->BeginHeldClassify(calloutKey_)) {
    throw std::logic_error("ScopedBusyCallout of a callout that is not registered");
  }
}

ScopedBusyCallout::~ScopedBusyCallout() { state_->EndHeldClassify(calloutKey_); }

std::uint64_t ScopedBusyCallout::RefusedUnregisters() const {
  return state_->RefusedUnregisters(calloutKey_) - refusedBefore_;
}

}  // namespace quill::platform::kernel
