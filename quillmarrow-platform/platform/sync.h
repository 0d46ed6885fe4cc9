// Events and waits: manual-reset and auto-reset events, and waits for one or
// for several of them with a timeout, giving the platform's WAIT_* results.
//
// A wait blocks on a condition variable (never polls). Its timeout runs on
// the clock of the process:
// - when the process's clock source is a machine clock (the default of a
//   process of a manual-clock machine, or one a test installs with
//   ScopedClockOverride; platform/machine_clock.h) on the machine's interrupt time:
//   the deadline is the interrupt time at the start plus the timeout, and the
//   wait ends once a publication of the clock reaches it, however long the
//   clock stands still before. When the clock's writer dies mid-change, the
//   machine time left runs on the host's monotonic clock;
// - with any other clock source, a test's ManualClock (platform/clock.h) included, on
//   the host's monotonic clock: a test clock does not shorten a wait. Tests
//   use short timeouts or set the event instead.
//
// All calls may come from any thread. An Event may be destroyed while another
// thread still waits on it: the wait keeps the event's state alive and goes on
// until its own result (as with a closed handle whose object lives on).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace quill::platform {

inline constexpr std::uint32_t INFINITE = 0xFFFFFFFF;
inline constexpr std::uint32_t WAIT_OBJECT_0 = 0;
inline constexpr std::uint32_t WAIT_TIMEOUT = 258;
inline constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFF;
inline constexpr std::size_t MAXIMUM_WAIT_OBJECTS = 64;

enum class EventReset {
  Manual,  // stays set until Reset; a Set releases every waiter
  Auto,    // a wait that sees it set consumes it: a Set releases one waiter
};

enum class InitialState { Reset, Set };

enum class WaitFor {
  Any,  // the first set event ends the wait; result WAIT_OBJECT_0 + its index
  All,  // the wait ends when all are set at once; result WAIT_OBJECT_0
};

namespace detail {
struct EventState;
}

// CreateEvent / SetEvent / ResetEvent / CloseHandle. Move-only owner; a
// moved-from Event is empty, and waiting on an empty event fails.
class Event {
 public:
  explicit Event(EventReset reset, InitialState initial = InitialState::Reset);
  ~Event();
  Event(Event&& other) noexcept = default;
  Event& operator=(Event&& other) noexcept = default;
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  // Sets the event and wakes the waiters it can release. Both return false
  // only for an empty event (SetEvent on a closed handle fails).
  bool Set();
  bool Reset();
  // Whether the event is set now (does not consume an auto-reset event).
  bool IsSet() const;
  // DuplicateHandle: a second owner of the same event, still usable after
  // this one is closed.
  Event Duplicate() const;

 private:
  explicit Event(std::shared_ptr<detail::EventState> state) : state_(std::move(state)) {}
  friend std::uint32_t WaitForEvents(std::span<const Event* const>, WaitFor, std::uint32_t);
  std::shared_ptr<detail::EventState> state_;
};

// WaitForMultipleObjects: waits until the events are set (as `mode` says) or
// `timeoutMs` passes (INFINITE: no limit; 0: only tests the state).
// Returns WAIT_OBJECT_0 + index (Any: the lowest index of the set events),
// WAIT_OBJECT_0 (All), WAIT_TIMEOUT, or WAIT_FAILED for an empty list, more
// than MAXIMUM_WAIT_OBJECTS events, a null or empty event, or an event listed
// twice in a wait for all. A satisfied wait consumes the auto-reset events it
// was released by (Any: the one it names; All: every one of them, together).
std::uint32_t WaitForEvents(std::span<const Event* const> events, WaitFor mode,
                            std::uint32_t timeoutMs);

// WaitForSingleObject on one event: WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED.
std::uint32_t WaitForEvent(const Event& event, std::uint32_t timeoutMs);

}  // namespace quill::platform
