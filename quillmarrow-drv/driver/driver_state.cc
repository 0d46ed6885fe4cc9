#include "driver/driver_state.h"

#include <cstring>
#include <memory>

#include "driver/traffic_lookup.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {
DriverState state;
}

DriverState& Driver() { return state; }

void ResetDriverImageState() {
  std::destroy_at(&state);
  std::construct_at(&state);
}

void InitDriverState() {
  DriverState& driver = Driver();
  if (driver.initialized) return;
  driver.workerEvent.Initialize(kernel::KernelEvent::Type::Notification, false);
  kernel::InitializeListHead(&driver.held.list);
  kernel::InitializeListHead(&driver.held.verdictCache);
  driver.held.reinjectionIdle.Initialize(kernel::KernelEvent::Type::Notification, true);
  driver.settings = DriverSettings{};
  const auto now = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
  InitTrafficTables(now);
  driver.driverStartTime = now;
  driver.resetGeneration = 0;
  driver.lastResetTime = now;
  driver.initialized = 1;
}

void* DriverAllocate(std::size_t size) {
  DriverState& driver = Driver();
  void* block = kernel::AllocatePoolWithTag(driver.poolType, size, kDriverPoolTag);
  if (block != nullptr && !driver.poolZeroed) std::memset(block, 0, size);
  return block;
}

void DriverFree(void* block) { kernel::FreePoolWithTag(block, kDriverPoolTag); }

}  // namespace quill::drv
