#include "platform/kernel_pool.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "platform/kernel_bugcheck.h"
#include "platform/kernel_irql.h"

namespace quill::platform::kernel {

namespace {

// Freshly allocated pool holds whatever was there before; this pattern
// makes reads of uncleared memory visible.
constexpr unsigned char kUninitializedByte = 0xCD;

// Blocks are keyed by a disguised address so that the leak checker does not
// count the table as a reference: a block the driver forgets is reported.
std::uintptr_t Key(void* block) { return reinterpret_cast<std::uintptr_t>(block) ^ 0x5A5A5A5A5A5A5A5AULL; }

struct Block {
  std::size_t size;
  std::uint32_t tag;
};

struct FaultPlan {
  bool active = false;
  std::uint64_t failAtAttempt = 0;  // absolute attempt number, 0 none
  std::optional<std::uint32_t> tag;
  bool triggered = false;
};

struct Pool {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Block> blocks;
  PoolCounters counters;
  FaultPlan plan;
};

Pool& ThePool() {
  static Pool* pool = new Pool;  // outlives static destructors that free
  return *pool;
}

bool ShouldFail(Pool& pool, std::uint32_t tag) {
  FaultPlan& plan = pool.plan;
  if (!plan.active) return false;
  bool fail = (plan.failAtAttempt != 0 && pool.counters.attempts == plan.failAtAttempt) ||
              (plan.tag && *plan.tag == tag);
  if (fail) plan.triggered = true;
  return fail;
}

}  // namespace

DriverRuntime InitializeDriverRuntime() { return DriverRuntime{}; }

void* AllocatePoolWithTag(PoolType type, std::size_t size, std::uint32_t tag) {
  if (type == PoolType::PagedPool && CurrentIrql() >= DISPATCH_LEVEL) {
    BugCheck(IRQL_NOT_LESS_OR_EQUAL, "paged pool allocated at DISPATCH_LEVEL");
  }
  Pool& pool = ThePool();
  {
    std::lock_guard lock(pool.mutex);
    ++pool.counters.attempts;
    if (type == PoolType::NonPagedPool) ++pool.counters.executableAllocations;
    if (size == 0 || ShouldFail(pool, tag)) {
      ++pool.counters.failures;
      return nullptr;
    }
  }
  void* block = std::malloc(size);
  if (block == nullptr) return nullptr;
  std::memset(block, kUninitializedByte, size);
  std::lock_guard lock(pool.mutex);
  pool.blocks.emplace(Key(block), Block{size, tag});
  return block;
}

void FreePoolWithTag(void* block, std::uint32_t tag) {
  if (block == nullptr) BugCheck(BAD_POOL_CALLER, "free of a null pool block");
  Pool& pool = ThePool();
  {
    std::lock_guard lock(pool.mutex);
    auto it = pool.blocks.find(Key(block));
    if (it == pool.blocks.end()) BugCheck(BAD_POOL_CALLER, "free of a block that is not allocated");
    if (it->second.tag != tag) BugCheck(BAD_POOL_CALLER, "free with a tag other than the allocation's");
    std::memset(block, kUninitializedByte, it->second.size);
    pool.blocks.erase(it);
  }
  std::free(block);
}

PoolCounters ReadPoolCounters() {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  return pool.counters;
}

std::size_t OutstandingPoolBlocks(std::optional<std::uint32_t> tag) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  if (!tag) return pool.blocks.size();
  std::size_t count = 0;
  for (const auto& [key, info] : pool.blocks) count += info.tag == *tag ? 1 : 0;
  return count;
}

ScopedPoolFailure ScopedPoolFailure::FailNth(std::uint64_t n) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.plan = FaultPlan{true, pool.counters.attempts + n, std::nullopt, false};
  return ScopedPoolFailure();
}

ScopedPoolFailure ScopedPoolFailure::FailTag(std::uint32_t tag) {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.plan = FaultPlan{true, 0, tag, false};
  return ScopedPoolFailure();
}

ScopedPoolFailure::ScopedPoolFailure(ScopedPoolFailure&& other) noexcept : active_(other.active_) {
  other.active_ = false;
}

ScopedPoolFailure::~ScopedPoolFailure() {
  if (!active_) return;
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  pool.plan = FaultPlan{};
}

bool ScopedPoolFailure::Triggered() const {
  Pool& pool = ThePool();
  std::lock_guard lock(pool.mutex);
  return pool.plan.triggered;
}

}  // namespace quill::platform::kernel
