// Kernel pool: tagged allocations as the kernel hands them out. Memory comes
// uninitialized (filled with a pattern, so a driver that forgets to clear it
// is caught), every block is tracked by tag, and a free with the wrong tag,
// twice or of an unknown pointer is a bug check. Tests make allocations fail
// (the Nth from now, or every one with a tag) to drive "memory exhausted"
// branches, and read the live blocks to find leaks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace quill::platform::kernel {

enum class PoolType {
  NonPagedPoolNx,   // non-paged, not executable
  NonPagedPool,     // non-paged and executable (legacy default)
  PagedPool,
};

// A four-character tag as the platform stores it: first character in the
// low byte, so PoolTag("qlMR") == 0x524D6C71.
constexpr std::uint32_t PoolTag(const char (&text)[5]) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(text[0])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(text[3])) << 24;
}

// The answer of the driver-runtime initialization: which non-paged pool type
// to use and whether the kernel clears allocations itself (here it never
// does, so drivers must zero what they allocate).
struct DriverRuntime {
  PoolType nonPagedPool = PoolType::NonPagedPoolNx;
  bool poolZeroed = false;
};
DriverRuntime InitializeDriverRuntime();

// Null when the allocation fails (size 0, an injected failure). Paged pool
// at DISPATCH_LEVEL or above is a bug check.
void* AllocatePoolWithTag(PoolType type, std::size_t size, std::uint32_t tag);
void FreePoolWithTag(void* block, std::uint32_t tag);

// Statistics and fault injection, for tests.
struct PoolCounters {
  std::uint64_t attempts = 0;             // every call of AllocatePoolWithTag
  std::uint64_t failures = 0;             // injected or refused
  std::uint64_t executableAllocations = 0;  // NonPagedPool requested
};
PoolCounters ReadPoolCounters();
// Live blocks, all or of one tag.
std::size_t OutstandingPoolBlocks(std::optional<std::uint32_t> tag = std::nullopt);

// While alive, makes allocations fail. FailNth(1) fails the next attempt,
// FailNth(3) the third attempt from the scope's start; FailTag fails every
// attempt with that tag. Scopes do not nest.
class ScopedPoolFailure {
 public:
  static ScopedPoolFailure FailNth(std::uint64_t n);
  static ScopedPoolFailure FailTag(std::uint32_t tag);
  ~ScopedPoolFailure();
  ScopedPoolFailure(ScopedPoolFailure&& other) noexcept;
  ScopedPoolFailure(const ScopedPoolFailure&) = delete;
  ScopedPoolFailure& operator=(const ScopedPoolFailure&) = delete;
  ScopedPoolFailure& operator=(ScopedPoolFailure&&) = delete;

  // Whether the planned failure has happened yet.
  bool Triggered() const;

 private:
  ScopedPoolFailure() = default;
  bool active_ = true;
};

}  // namespace quill::platform::kernel
