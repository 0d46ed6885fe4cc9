#include "platform/sync.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace quill::platform {

// One mutex guards the state of every event. A wait for several events must
// see and consume them together, and one lock makes that atomic without a
// lock order between events; the sections it guards are a few instructions.
// Each wait sleeps on its own condition variable, registered with the events
// it waits for, so a Set wakes only the waits that care.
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

  // Real monotonic time: see the header.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(EventsMutex());
  std::uint32_t result = WAIT_TIMEOUT;
  if (TryConsume(states, mode, result) || timeoutMs == 0) return result;

  Waiter waiter;
  Registration registration(states, waiter);
  while (!TryConsume(states, mode, result)) {
    if (timeoutMs == INFINITE) {
      waiter.wake.wait(lock);
    } else if (waiter.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (!TryConsume(states, mode, result)) result = WAIT_TIMEOUT;
      break;
    }
  }
  return result;
}

std::uint32_t WaitForEvent(const Event& event, std::uint32_t timeoutMs) {
  const Event* const list[] = {&event};
  return WaitForEvents(list, WaitFor::Any, timeoutMs);
}

}  // namespace quill::platform
