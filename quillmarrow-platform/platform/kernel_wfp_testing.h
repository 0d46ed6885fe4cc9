// For tests only (library quill_kernel_wfp; not for drivers): states of the
// kernel side of the filtering engine that the platform reaches on its own
// and a test cannot arrange in time with traffic alone.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/guid.h"

namespace quill::platform::kernel {

class KernelWfpState;  // platform/kernel_wfp_state.h

// Keeps the registered callout `calloutKey` busy for the holder's lifetime,
// as a classify still running in it would: CalloutUnregisterByKey answers
// STATUS_DEVICE_BUSY for it until the holder is destroyed (and nothing else
// keeps it busy). None of the callout's functions runs for the hold.
// Needs an installed ScopedFilteringEngine, which must outlive the holder
// (its tear-down waits for running classifies); a key that is not registered
// is a logic error (thrown). Any thread at PASSIVE_LEVEL.
class ScopedBusyCallout {
 public:
  explicit ScopedBusyCallout(const Guid& calloutKey);
  // Ends the hold and wakes whoever waits for the callout to go idle.
  ~ScopedBusyCallout();
  ScopedBusyCallout(const ScopedBusyCallout&) = delete;
  ScopedBusyCallout& operator=(const ScopedBusyCallout&) = delete;

  // CalloutUnregisterByKey calls for this callout refused with
  // STATUS_DEVICE_BUSY since the hold began.
  std::uint64_t RefusedUnregisters() const;

 private:
  Guid calloutKey_;
  std::shared_ptr<KernelWfpState> state_;
  std::uint64_t refusedBefore_ = 0;
};

}  // namespace quill::platform::kernel
