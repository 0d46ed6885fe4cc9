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
// The sequence's low 32 bits are also a shared futex word: after each store
// to the sequence (the odd one and the even one) the writer wakes every
// FUTEX_WAIT on it, in every process that maps the file. Timed waits follow
// the clock through it (sync.h): in a process on a machine clock, one thread
// of the clock's own sleeps on the word and, after each publication, wakes
// the process's timed waits, which read the clock again and end once the
// interrupt time has reached their deadline. No wait polls; while the clock
// stands still they sleep, however long. A writer that dies mid-change wakes
// no one again: the thread, woken by the odd store, reports the writer dead
// when the word is still odd a second later, and the waits then run out
// their remaining machine time on the host's monotonic clock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/clock.h"

namespace quill::platform {

inline constexpr std::string_view kMachineClockVariable = "QUILL_MACHINE_CLOCK";

// The shared mapping of one clock file and the thread that watches it;
// private to this facility.
class MachineClockMapping;
class MachineClockWatch;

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
  // Writes the values and wakes the waits that follow this clock.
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
  // The same, and whether the values are those of a writer that died
  // mid-change (taken as they stand, after a second of host time).
  MachineClockReading Read(bool& writerDied) const;
  std::int64_t SystemTimeAsFileTime() const override;
  std::uint64_t InterruptTime() const override;
  std::uint64_t TickCount() const override;
  std::chrono::steady_clock::time_point SteadyNow() const override;
  std::int64_t LocalOffsetSeconds(std::int64_t utcFileTime) const override;

  // For timed waits (sync.h). The first call starts the clock's watch: a
  // thread named "machine-clock" that calls `onChange` after each
  // publication of the writer, and once when it finds the writer dead
  // mid-change. Later calls change nothing. The thread ends with the clock.
  // Any thread.
  void WatchPublications(void (*onChange)()) const;

 private:
  explicit MachineClock(std::unique_ptr<MachineClockMapping> mapping);

  std::unique_ptr<MachineClockMapping> mapping_;
  SystemClock localTime_;
  mutable std::once_flag watchStarted_;
  mutable std::unique_ptr<MachineClockWatch> watch_;  // ended before the mapping goes
};

// The process's default clock source: the machine clock named by
// QUILL_MACHINE_CLOCK, else `realClock`. A file that cannot be used is
// reported once on standard error and the real clock is taken; the process
// goes on. Called once, by the clock facility.
const ClockSource& DefaultClockSource(const ClockSource& realClock);

}  // namespace quill::platform
