// The installer's driver package commands: "quillsvc --install-driver-package
// <inf>" and "--uninstall-driver-package <inf>" (options in any letter case).
// They stop the driver's kernel service, then let the driver store do the
// work. Nothing is printed or logged; the exit code is the whole report.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace quill {

// ERROR_BAD_ARGUMENTS: the command line is not this command's.
inline constexpr std::uint32_t kNotThisCommand = 160;
inline constexpr std::chrono::milliseconds kDriverStopTimeout{30000};
inline constexpr std::chrono::milliseconds kDriverStopPoll{100};

// How the stop waits between status queries; the time it measures is the
// platform clock's tick count, so a test passes a sleep that moves a manual
// clock.
struct DriverStopWait {
  std::function<void(std::chrono::milliseconds)> sleep;
};
DriverStopWait RealDriverStopWait();

// `arguments` excludes the program name: exactly the option and the INF path.
// 0, 3010, a Win32 error (87 for an empty path, 1053 when the driver does not
// stop within 30 s), 1603 for any other failure, kNotThisCommand.
std::uint32_t RunDriverPackageCommand(std::span<const std::u16string> arguments,
                                      const DriverStopWait& wait = RealDriverStopWait());

// The INF's full path, relative paths taken from the current folder. Throws
// HresultError: E_INVALIDARG for an empty argument, the path error otherwise.
std::u16string ResolveInfPath(std::u16string_view argument);

// Stops the kernel service "quilldrv" when it runs; returns once it is
// stopped or when it does not exist. Throws HresultError: the service
// manager's errors, 0x8007041D after kDriverStopTimeout.
void StopDriverServiceForPackage(const DriverStopWait& wait);

}  // namespace quill
