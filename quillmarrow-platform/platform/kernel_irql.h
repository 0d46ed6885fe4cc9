// Interrupt request levels. Each thread runs at a level: requests and system
// threads at PASSIVE_LEVEL, spin-lock holders and DPCs at DISPATCH_LEVEL.
// Waiting or touching paged memory at DISPATCH_LEVEL or above is a bug check.
#pragma once

#include <cstdint>

namespace quill::platform::kernel {

using KIRQL = std::uint8_t;
inline constexpr KIRQL PASSIVE_LEVEL = 0;
inline constexpr KIRQL APC_LEVEL = 1;
inline constexpr KIRQL DISPATCH_LEVEL = 2;

KIRQL CurrentIrql();
// Raises the calling thread to `level` (not below its current one) and
// returns the previous level; LowerIrql goes back to it.
KIRQL RaiseIrql(KIRQL level);
void LowerIrql(KIRQL previous);

// Runs a scope at a raised level (tests use it to call code as a classify
// callback or DPC would).
class ScopedIrql {
 public:
  explicit ScopedIrql(KIRQL level) : previous_(RaiseIrql(level)) {}
  ~ScopedIrql() { LowerIrql(previous_); }
  ScopedIrql(const ScopedIrql&) = delete;
  ScopedIrql& operator=(const ScopedIrql&) = delete;

 private:
  KIRQL previous_;
};

}  // namespace quill::platform::kernel
