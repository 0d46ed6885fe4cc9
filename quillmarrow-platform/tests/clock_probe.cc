// For tests: answers every line on standard input with the process's clock
// as one line: system time, interrupt time, tick count, steady clock in
// 100-ns units, local offset at that system time. A line "wait <ms>" is
// answered "waited <result>" instead, once a wait of that timeout on an event
// that nobody sets has ended (platform/sync.h). Ends at end of input.

#include <chrono>
#include <iostream>
#include <sstream>
#include <string>

#include "platform/clock.h"
#include "platform/sync.h"

int main() {
  using quill::platform::ClockSource;
  std::string request;
  while (std::getline(std::cin, request)) {
    std::istringstream words(request);
    std::string command;
    std::uint32_t timeoutMs = 0;
    if (words >> command >> timeoutMs && command == "wait") {
      const quill::platform::Event never(quill::platform::EventReset::Manual);
      std::cout << "waited " << quill::platform::WaitForEvent(never, timeoutMs) << std::endl;
      continue;
    }
    const ClockSource& clock = ClockSource::Current();
    const std::int64_t systemTime = clock.SystemTimeAsFileTime();
    const auto steady = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.SteadyNow().time_since_epoch());
    std::cout << systemTime << ' ' << clock.InterruptTime() << ' ' << clock.TickCount() << ' '
              << steady.count() / 100 << ' ' << clock.LocalOffsetSeconds(systemTime) << std::endl;
  }
  return 0;
}
