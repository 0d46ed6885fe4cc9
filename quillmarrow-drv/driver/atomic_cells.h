// Atomic access to plain cells that the per-packet paths share without a
// lock, with the memory order named: counter blocks are relaxed (each field
// stands alone), chart rings pair acquire and release around their writer
// try-lock. The kernel's interlocked calls (platform/kernel_sync.h) are full
// barriers; a store of that kind on every packet costs what these avoid.
#pragma once

#include <atomic>
#include <cstdint>

namespace quill::drv {

// Readers take const cells; std::atomic_ref needs a mutable one, and a load
// writes nothing.
template <typename T>
T RelaxedLoad(const T& cell) {
  return std::atomic_ref<T>(const_cast<T&>(cell)).load(std::memory_order_relaxed);
}
template <typename T>
void RelaxedStore(T& cell, T value) {
  std::atomic_ref<T>(cell).store(value, std::memory_order_relaxed);
}
template <typename T>
void RelaxedAdd(T& cell, T value) {
  std::atomic_ref<T>(cell).fetch_add(value, std::memory_order_relaxed);
}

template <typename T>
T AcquireLoad(const T& cell) {
  return std::atomic_ref<T>(const_cast<T&>(cell)).load(std::memory_order_acquire);
}
template <typename T>
void ReleaseStore(T& cell, T value) {
  std::atomic_ref<T>(cell).store(value, std::memory_order_release);
}

// A one-cell try-lock (0 free, 1 taken) that nobody waits for: the loser
// skips its work.
inline bool TryLockCell(std::uint32_t& lock) {
  std::uint32_t unlocked = 0;
  return std::atomic_ref<std::uint32_t>(lock).compare_exchange_strong(unlocked, 1, std::memory_order_acquire);
}
inline void UnlockCell(std::uint32_t& lock) { ReleaseStore(lock, std::uint32_t{0}); }

}  // namespace quill::drv
