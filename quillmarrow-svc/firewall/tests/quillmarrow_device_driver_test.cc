// The device client against the driver loaded into the in-process kernel.
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "driver/driver_entry.h"
#include "firewall/quillmarrow_device.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_sync.h"
#include "platform/kernel_wfp.h"
#include "platform/manual_clock.h"
#include "quilldrv/control_interface.h"

namespace quill {
namespace {

namespace kernel = platform::kernel;

class DeviceAgainstDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kernel::LoadDriver(drv::kDriverServiceName, drv::DriverEntry), platform::STATUS_SUCCESS);
    kernel::SettleTimedWaits();
  }
  void TearDown() override {
    device_.Close();
    EXPECT_EQ(kernel::UnloadDriver(drv::kDriverServiceName), platform::STATUS_SUCCESS);
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  platform::FilteringEngine engine_;  // the driver registers its callouts at load
  kernel::ScopedFilteringEngine installedEngine_{engine_};
  kernel::InProcessDeviceIo io_;
  platform::ScopedDeviceIoProvider provider_{io_};
  QuillmarrowDevice device_;
};

TEST_F(DeviceAgainstDriverTest, OpenContractOneHandleAndCancelledWait) {
  device_.Open();
  device_.VerifyIdentityContract();
  EXPECT_TRUE(device_.GetAppFwRequests().empty());

  QuillmarrowDevice second;
  try {
    second.Open();
    ADD_FAILURE() << "second handle admitted";
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(error.code(), platform::HresultFromWin32(platform::ERROR_BUSY));
  }

  auto loop = std::async(std::launch::async, [&] {
    QUILL_EVENT_NOTIFICATION notification{};
    device_.DeviceIoControlSync(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &notification, sizeof(notification), nullptr);
  });
  EXPECT_EQ(loop.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout) << "wait did not park";
  device_.Close();
  ASSERT_EQ(loop.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  try {
    loop.get();
    ADD_FAILURE() << "parked wait succeeded";
  } catch (const platform::HresultError& error) {
    EXPECT_EQ(error.code(), platform::HresultFromWin32(platform::ERROR_OPERATION_ABORTED));
  }
}

}  // namespace
}  // namespace quill
