#include "quillhost/machine_clock_publisher.h"

#include <atomic>
#include <stdexcept>

namespace quill::host {

namespace {

std::atomic<MachineClockPublisher*> living_publisher{nullptr};

}  // namespace

MachineClockPublisher::MachineClockPublisher(const std::string& path, const platform::ManualClock& clock)
    : clock_(clock), file_(path, clock.SystemTimeAsFileTime(), clock.InterruptTime()) {
  MachineClockPublisher* none = nullptr;
  if (!living_publisher.compare_exchange_strong(none, this)) {
    throw std::logic_error("a machine clock publisher lives already");
  }
}

MachineClockPublisher::~MachineClockPublisher() { living_publisher.store(nullptr); }

void MachineClockPublisher::Publish() {
  // One lock over reading and writing: the file never goes back in time when
  // two advances publish at once.
  std::lock_guard lock(mutex_);
  file_.Publish(clock_.SystemTimeAsFileTime(), clock_.InterruptTime());
}

void PublishMachineClock() {
  if (auto* publisher = living_publisher.load()) publisher->Publish();
}

}  // namespace quill::host
