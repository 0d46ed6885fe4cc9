#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/clock.h"
#include "platform/machine_clock.h"

namespace quill::platform {

// One mutex guards the state of every event. A wait for several events must
// see and consume them together, and one lock makes that atomic without a
// lock order between events; the sections it guards are a few instructions.
// Each wait sleeps on its own condition variable, registered with the events
// it waits for, so a Set wakes only the waits that care. A timed wait on a
// machine clock is registered with the clock's publications too.
namespace {

std::mutex& EventsMutex() {
  static std::mutex mutex;
  return mutex;
}

struct Waiter {
  std::condition_variable wake;
};

}  // namespace

namespace detail {

struct EventState {
  EventState(EventReset r, bool set) : reset(r), signaled(set) {}
  const EventReset reset;
  bool signaled;                 // guarded by EventsMutex()
  std::vector<Waiter*> waiters;  // guarded by EventsMutex()
};

}  // namespace detail

namespace {

using detail::EventState;
using std::chrono::steady_clock;
using StateList = std::vector<std::shared_ptr<EventState>>;

// Checks the wait's condition and, when it holds, consumes the auto-reset
// events that release it. Needs EventsMutex().
bool TryConsume(const StateList& states, WaitFor mode, std::uint32_t& result) {
  if (mode == WaitFor::Any) {
    for (std::size_t i = 0; i < states.size(); ++i) {
      if (!states[i]->signaled) continue;
      if (states[i]->reset == EventReset::Auto) states[i]->signaled = false;
      result = WAIT_OBJECT_0 + static_cast<std::uint32_t>(i);
      return true;
    }
    return false;
  }
  if (!std::all_of(states.begin(), states.end(), [](const auto& s) { return s->signaled; })) {
    return false;
  }
  for (const auto& s : states) {
    if (s->reset == EventReset::Auto) s->signaled = false;
  }
  result = WAIT_OBJECT_0;
  return true;
}

// Registers the waiter with every event for the lifetime of the object.
class Registration {
 public:
  Registration(const StateList& states, Waiter& waiter) : states_(states), waiter_(waiter) {
    for (const auto& s : states_) s->waiters.push_back(&waiter_);
  }
  ~Registration() {
    for (const auto& s : states_) {
      auto it = std::find(s->waiters.begin(), s->waiters.end(), &waiter_);
      if (it != s->waiters.end()) s->waiters.erase(it);
    }
  }
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;

 private:
  const StateList& states_;
  Waiter& waiter_;
};

// Sleeps until the wait's condition holds (its result) or `deadline` passes
// on the host's monotonic clock (WAIT_TIMEOUT); none: no limit.
std::uint32_t SleepOnHostClock(std::unique_lock<std::mutex>& lock, const StateList& states, WaitFor mode,
                               Waiter& waiter, std::optional<steady_clock::time_point> deadline) {
  std::uint32_t result = WAIT_TIMEOUT;
  while (!TryConsume(states, mode, result)) {
    if (!deadline) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, *deadline) == std::cv_status::timeout) {
      if (!TryConsume(states, mode, result)) result = WAIT_TIMEOUT;
      break;
    }
  }
  return result;
}

// The timed waits of this process on a machine clock, and how many
// publications of the clock they have been told of.
struct MachineTimedWaits {
  std::vector<Waiter*> waiters;    // guarded by EventsMutex()
  std::uint64_t publications = 0;  // guarded by EventsMutex()
};

MachineTimedWaits& MachineWaits() {
  // Never destroyed: the clock's watch may report until the process is gone.
  static auto* waits = new MachineTimedWaits;
  return *waits;
}

// The clock's watch calls this after each publication.
void WakeMachineTimedWaits() {
  std::lock_guard lock(EventsMutex());
  MachineTimedWaits& waits = MachineWaits();
  ++waits.publications;
  for (Waiter* waiter : waits.waiters) waiter->wake.notify_one();
}

// Lists a waiter among the machine-timed waits for the lifetime of the
// object. Made and destroyed under EventsMutex().
class MachineTimedRegistration {
 public:
  explicit MachineTimedRegistration(Waiter& waiter) : waiter_(waiter) { MachineWaits().waiters.push_back(&waiter_); }
  ~MachineTimedRegistration() {
    auto& waiters = MachineWaits().waiters;
    waiters.erase(std::find(waiters.begin(), waiters.end(), &waiter_));
  }
  MachineTimedRegistration(const MachineTimedRegistration&) = delete;
  MachineTimedRegistration& operator=(const MachineTimedRegistration&) = delete;

 private:
  Waiter& waiter_;
};

// Sleeps until the wait's condition holds or the machine's interrupt time
// reaches `deadline`, looking at the clock after each publication. Once the
// clock's writer is found dead mid-change, the machine time still left runs
// on the host's monotonic clock.
std::uint32_t SleepOnMachineClock(std::unique_lock<std::mutex>& lock, const StateList& states, WaitFor mode,
                                  Waiter& waiter, const MachineClock& clock, std::uint64_t deadline) {
  MachineTimedRegistration listed(waiter);
  std::uint32_t result = WAIT_TIMEOUT;
  for (;;) {
    if (TryConsume(states, mode, result)) return result;
    const std::uint64_t told = MachineWaits().publications;
    // Read unlocked: a writer that died mid-change holds a reader for a second.
    lock.unlock();
    bool writerDied = false;
    const std::uint64_t now = clock.Read(writerDied).interruptTime;
    lock.lock();
    // An event set while the clock was read woke nobody: look before sleeping.
    if (TryConsume(states, mode, result)) return result;
    if (now >= deadline) return WAIT_TIMEOUT;
    if (writerDied) {
      const auto left = std::chrono::nanoseconds((deadline - now) * 100);
      return SleepOnHostClock(lock, states, mode, waiter, steady_clock::now() + left);
    }
    // A publication since `told` was read has been counted: look again.
    if (MachineWaits().publications == told) waiter.wake.wait(lock);
  }
}

bool ValidList(std::span<const Event* const> events, const StateList& states, WaitFor mode) {
  if (events.empty() || events.size() > MAXIMUM_WAIT_OBJECTS) return false;
  if (std::any_of(states.begin(), states.end(), [](const auto& s) { return s == nullptr; })) {
    return false;
  }
  if (mode == WaitFor::All) {
    for (std::size_t i = 0; i < states.size(); ++i)
      for (std::size_t j = i + 1; j < states.size(); ++j)
        if (states[i] == states[j]) return false;
  }
  return true;
}

}  // namespace

Event::Event(EventReset reset, InitialState initial)
    : state_(std::make_shared<EventState>(reset, initial == InitialState::Set)) {}

Event::~Event() = default;

bool Event::Set() {
  if (!state_) return false;
  std::lock_guard lock(EventsMutex());
  state_->signaled = true;
  for (Waiter* waiter : state_->waiters) waiter->wake.notify_one();
  return true;
}

Event Event::Duplicate() const { return Event(state_); }

bool Event::Reset() {
  if (!state_) return false;
  std::lock_guard lock(EventsMutex());
  state_->signaled = false;
  return true;
}

bool Event::IsSet() const {
  if (!state_) return false;
  std::lock_guard lock(EventsMutex());
  return state_->signaled;
}

std::uint32_t WaitForEvents(std::span<const Event* const> events, WaitFor mode,
                            std::uint32_t timeoutMs) {
  StateList states;
  states.reserve(events.size());
  for (const Event* event : events) states.push_back(event ? event->state_ : nullptr);
  if (!ValidList(events, states, mode)) return WAIT_FAILED;

  // A timed wait of a process on a machine clock follows that clock; every
  // other one, and one whose clock writer died, the host's monotonic clock.
  const bool timed = timeoutMs != 0 && timeoutMs != INFINITE;
  const auto* machineClock = timed ? dynamic_cast<const MachineClock*>(&ClockSource::Current()) : nullptr;
  std::optional<std::uint64_t> machineDeadline;
  if (machineClock != nullptr) {
    bool writerDied = false;
    const std::uint64_t start = machineClock->Read(writerDied).interruptTime;
    if (!writerDied) {
      machineDeadline = start + std::uint64_t{timeoutMs} * 10'000;
      // A publication before the watch has started is seen by the wait's
      // next look at the clock.
      machineClock->WatchPublications(WakeMachineTimedWaits);
    }
  }
  std::optional<steady_clock::time_point> deadline;
  if (timeoutMs != INFINITE && !machineDeadline) deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs);

  std::unique_lock lock(EventsMutex());
  std::uint32_t result = WAIT_TIMEOUT;
  if (TryConsume(states, mode, result) || timeoutMs == 0) return result;

  Waiter waiter;
  Registration registration(states, waiter);
  if (machineDeadline) return SleepOnMachineClock(lock, states, mode, waiter, *machineClock, *machineDeadline);
  return SleepOnHostClock(lock, states, mode, waiter, deadline);
}

std::uint32_t WaitForEvent(const Event& event, std::uint32_t timeoutMs) {
  const Event* const list[] = {&event};
  return WaitForEvents(list, WaitFor::Any, timeoutMs);
}

}  // namespace quill::platform
