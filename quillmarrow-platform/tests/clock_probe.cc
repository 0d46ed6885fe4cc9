// For tests: answers every line on standard input with the process's clock
// as one line: system time, interrupt time, tick count, steady clock in
// 100-ns units, local offset at that system time. Ends at end of input.

#include <chrono>
#include <iostream>
#include <string>

#include "platform/clock.h"

int main() {
  using quill::platform::ClockSource;
  std::string request;
  while (std::getline(std::cin, request)) {
    const ClockSource& clock = ClockSource::Current();
    const std::int64_t systemTime = clock.SystemTimeAsFileTime();
    const auto steady = std::chrono::duration_cast<std::chrono::nanoseconds>(clock.SteadyNow().time_since_epoch());
    std::cout << systemTime << ' ' << clock.InterruptTime() << ' ' << clock.TickCount() << ' '
              << steady.count() / 100 << ' ' << clock.LocalOffsetSeconds(systemTime) << std::endl;
  }
  return 0;
}
