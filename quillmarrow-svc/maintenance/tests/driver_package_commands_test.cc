#include "maintenance/driver_package_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <vector>

#include "platform/in_process_service_manager.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using platform::ServiceStatus;

constexpr std::u16string_view kInf = u"C:\\Package\\quilldrv.inf";
constexpr std::u16string_view kInstalledDriver = u"C:\\Windows\\System32\\drivers\\quilldrv.sys";

std::string ShippedInf() {
  std::ifstream file(QUILL_DRIVER_INF);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// A "quilldrv" that answers STOP with STOP_PENDING and stops only when let go.
struct StuckStopService {
  std::promise<void> release;
  platform::ServiceStatusHandle handle = nullptr;

  static ServiceStatus Status(std::uint32_t state, std::uint32_t accepted = 0) {
    return {platform::SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, 0};
  }
  int Process() {
    std::vector<platform::ServiceTableEntry> table;
    table.push_back({u"quilldrv", [this](std::span<const std::u16string>) {
                       handle = platform::RegisterServiceControlHandler(
                           u"quilldrv", [this](std::uint32_t control, std::uint32_t, const void*) {
                             if (control == platform::SERVICE_CONTROL_STOP) {
                               platform::ReportServiceStatus(handle, Status(platform::SERVICE_STOP_PENDING));
                             }
                             return platform::ERROR_SUCCESS;
                           });
                       platform::ReportServiceStatus(handle,
                                                     Status(platform::SERVICE_RUNNING, platform::SERVICE_ACCEPT_STOP));
                       release.get_future().wait();
                       platform::ReportServiceStatus(handle, Status(platform::SERVICE_STOPPED));
                     }});
    return static_cast<int>(platform::RunServiceDispatcher(std::move(table)));
  }
};

class DriverPackageCommandTest : public ::testing::Test {
 protected:
  DriverPackageCommandTest() {
    machine_.MakeFolder(u"C:\\Package");
    machine_.WriteFile(kInf, ShippedInf());
    machine_.WriteFile(u"C:\\Package\\quilldrv.sys", "driver image");
  }

  void InstallManager(std::vector<platform::ServiceDefinition> services) {
    manager_ = std::make_unique<platform::InProcessServiceManager>(
        std::move(services),
        std::map<std::string, platform::InProcessServiceManager::ProcessMain>{
            {"stuck-image", [this] { return stuck_.Process(); }}},
        platform::ServiceManagerModel::Options{2000ms, 2000ms});
  }

  std::uint32_t Run(std::vector<std::u16string> arguments) {
    const DriverStopWait wait{[this](std::chrono::milliseconds duration) {
      clock_.Advance(duration);
      ++sleeps_;
    }};
    return RunDriverPackageCommand(arguments, wait);
  }

  platform::TestMachine machine_;
  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  StuckStopService stuck_;
  std::unique_ptr<platform::InProcessServiceManager> manager_;
  int sleeps_ = 0;
};

TEST_F(DriverPackageCommandTest, CommandLinesThatAreNotThisCommandEndWith160) {
  InstallManager({});
  const std::vector<std::vector<std::u16string>> lines = {
      {u"--install-driver-package"},
      {u"--install-driver-package", std::u16string(kInf), std::u16string(kInf)},
      {u"--install-driver", std::u16string(kInf)},
      {u"\"--install-driver-package", std::u16string(kInf)},
      {},
  };
  for (const auto& line : lines) EXPECT_EQ(Run(line), kNotThisCommand) << line.size();
  EXPECT_FALSE(machine_.Exists(kInstalledDriver));
}

TEST_F(DriverPackageCommandTest, InstallWithoutADriverServiceThenRemoveInAnyLetterCase) {
  InstallManager({});
  EXPECT_EQ(Run({u"--INSTALL-Driver-Package", std::u16string(kInf)}), 0u);
  EXPECT_EQ(machine_.ReadFile(kInstalledDriver), "driver image");
  ASSERT_TRUE(manager_->Model().Record(u"quilldrv"));
  EXPECT_EQ(Run({u"--Uninstall-Driver-Package", std::u16string(kInf)}), 0u);
  EXPECT_FALSE(manager_->Model().Record(u"quilldrv"));
  EXPECT_FALSE(machine_.Exists(kInstalledDriver));
  // Removing a package that is not installed is done too.
  EXPECT_EQ(Run({u"--uninstall-driver-package", std::u16string(kInf)}), 0u);
}

TEST_F(DriverPackageCommandTest, ARunningDriverIsStoppedFirstAndStaysStopped) {
  InstallManager({});
  ASSERT_EQ(Run({u"--install-driver-package", std::u16string(kInf)}), 0u);
  ASSERT_EQ(manager_->Model().Start(u"quilldrv"), platform::ERROR_SUCCESS);
  EXPECT_EQ(Run({u"--install-driver-package", std::u16string(kInf)}), 0u);
  EXPECT_EQ(manager_->Model().Record(u"quilldrv")->current.status.currentState, platform::SERVICE_STOPPED);
  ASSERT_EQ(manager_->Model().Start(u"quilldrv"), platform::ERROR_SUCCESS);
  EXPECT_EQ(Run({u"--uninstall-driver-package", std::u16string(kInf)}), 0u);
  EXPECT_FALSE(manager_->Model().Record(u"quilldrv"));
}

TEST_F(DriverPackageCommandTest, ADriverThatDoesNotStopIn30SecondsEndsWith1053AndTheStoreIsUntouched) {
  InstallManager({{u"quilldrv", platform::SERVICE_WIN32_OWN_PROCESS, platform::SERVICE_DEMAND_START, "stuck-image"}});
  ASSERT_EQ(manager_->Model().Start(u"quilldrv"), platform::ERROR_SUCCESS);
  while (manager_->Model().Record(u"quilldrv")->current.status.currentState != platform::SERVICE_RUNNING) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(Run({u"--install-driver-package", std::u16string(kInf)}), platform::ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(sleeps_, 300);
  EXPECT_FALSE(machine_.Exists(kInstalledDriver));
  stuck_.release.set_value();
}

TEST_F(DriverPackageCommandTest, BadPathsAndPackagesEndWithTheirCodes) {
  InstallManager({});
  machine_.WriteFile(u"C:\\Package\\broken.inf", "[Version\n");
  struct Case {
    std::u16string path;
    std::uint32_t code;
  } cases[] = {
      {u"", platform::ERROR_INVALID_PARAMETER},
      {u"C:\\Package\\quill\u0007drv.inf", platform::ERROR_INVALID_NAME},
      {u"C:\\Package\\\"quilldrv.inf", platform::ERROR_INVALID_NAME},
      // An unmatched quote in front makes a relative path, here below no drive.
      {u"\"C:\\Package\\quilldrv.inf", platform::ERROR_PATH_NOT_FOUND},
      {u"C:\\Package\\broken.inf", platform::ERROR_GENERAL_SYNTAX},
      {u"C:\\Package\\absent.inf", platform::ERROR_FILE_NOT_FOUND},
      {u"Q:\\quilldrv.inf", platform::ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run({u"--install-driver-package", c.path}), c.code);
    EXPECT_FALSE(machine_.Exists(u"C:\\Windows"));
  }
  // With no service manager at all the stop step fails with its error.
  manager_.reset();
  EXPECT_EQ(Run({u"--install-driver-package", std::u16string(kInf)}), platform::ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
}

}  // namespace
}  // namespace quill
