// The simulated machine's clock as its processes see it. quillhost with a
// manual clock publishes the clock's state in a small file of the machine and
// names it in QUILL_MACHINE_CLOCK; in a process started with that variable
// the default clock source (ClockSource::Current() without a test override)
// reads the file through a shared mapping.
//
// The file is one fixed-size record in host byte order:
//   u32 magic "QMCK", u32 version 1,
//   u64 sequence (odd while the writer changes the values),
//   i64 system time (FILETIME), u64 interrupt time (100 ns since boot).
// A reader takes the values between two equal, even sequence readings, so it
// never sees a system time and an interrupt time of different moments; a
// sequence odd for a second of host time is a writer that died mid-change,
// and its values are taken as they stand.
//
// Only the clock values are simulated: waits with a timeout (sync.h) still
// run on the host's real monotonic clock, so a process waiting for a timeout
// sees an advanced clock only when it next wakes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace quill::platform {

inline constexpr std::string_view kMachineClockVariable = "QUILL_MACHINE_CLOCK";

// The shared mapping of one clock file; private to this facility.
class MachineClockMapping;

// Both clocks of one publication.
struct MachineClockReading {
  std::int64_t systemTime = 0;
  std::uint64_t interruptTime = 0;
};

// The writer's side: creates the file (replacing one left from an earlier
// run without touching the mapping of a process that still reads it) with
// the given values already published. One writer per file; Publish is not
// safe against itself on several threads.
class MachineClockFile {
 public:
  // Throws std::system_error when the file cannot be made.
  MachineClockFile(const std::string& path, std::int64_t systemTime, std::uint64_t interruptTime);
  ~MachineClockFile();
  MachineClockFile(const MachineClockFile&) = delete;
  MachineClockFile& operator=(const MachineClockFile&) = delete;

  const std::string& Path() const { return path_; }
  void Publish(std::int64_t systemTime, std::uint64_t interruptTime);

 private:
  std::string path_;
  std::unique_ptr<MachineClockMapping> mapping_;
};

// The reader's side: a clock source over a clock file. Local time comes from
// the process's time zone, as the real clock's does.
class MachineClock final : public ClockSource {
 public:
  // Null with `error` set when the file is missing, not a regular file, not
  // one record long, or not of this magic and version.
  static std::unique_ptr<MachineClock> Open(const std::string& path, std::string& error);
  ~MachineClock() override;

  MachineClockReading Read() const;
  std::int64_t SystemTimeAsFileTime() const override;
  std::uint64_t InterruptTime() const override;
  std::uint64_t TickCount() const override;
  std::chrono::steady_clock::time_point SteadyNow() const override;
  std::int64_t LocalOffsetSeconds(std::int64_t utcFileTime) const override;

 private:
  explicit MachineClock(std::unique_ptr<MachineClockMapping> mapping);

  std::unique_ptr<MachineClockMapping> mapping_;
  SystemClock localTime_;
};

// The process's default clock source: the machine clock named by
// QUILL_MACHINE_CLOCK, else `realClock`. A file that cannot be used is
// reported once on standard error and the real clock is taken; the process
// goes on. Called once, by the clock facility.
const ClockSource& DefaultClockSource(const ClockSource& realClock);

}  // namespace quill::platform
