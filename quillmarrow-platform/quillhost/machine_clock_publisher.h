// quillhost's manual clock as the machine's processes see it: the clock's
// state in a file of the machine (platform/machine_clock.h), published at
// start and after every advanceClock.
#pragma once

#include <mutex>
#include <string>

#include "platform/machine_clock.h"
#include "platform/manual_clock.h"

namespace quill::host {

// The daemon's one publisher; while it lives, PublishMachineClock() goes
// through it.
class MachineClockPublisher {
 public:
  // Throws std::system_error when the file cannot be made, or
  // std::logic_error when another publisher lives.
  MachineClockPublisher(const std::string& path, const platform::ManualClock& clock);
  ~MachineClockPublisher();
  MachineClockPublisher(const MachineClockPublisher&) = delete;
  MachineClockPublisher& operator=(const MachineClockPublisher&) = delete;

  const std::string& Path() const { return file_.Path(); }
  // Writes the clock's present state; callable from any thread.
  void Publish();

 private:
  const platform::ManualClock& clock_;
  std::mutex mutex_;
  platform::MachineClockFile file_;  // guarded by mutex_
};

// Publishes the manual clock through the living publisher; nothing without
// one (a machine on the real clock, or a test that has none).
void PublishMachineClock();

}  // namespace quill::host
