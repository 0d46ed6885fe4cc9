#include "platform/console_control.h"

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace quill::platform {
namespace {

using namespace std::chrono_literals;

std::atomic<int> g_lastEvent{-1};
std::atomic<int> g_calls{0};
std::atomic<bool> g_onSignalThread{false};
std::thread::id g_testThread;

bool Declines(std::uint32_t) {
  ++g_calls;
  return false;
}
bool Handles(std::uint32_t event) {
  g_onSignalThread = std::this_thread::get_id() != g_testThread;
  g_lastEvent = static_cast<int>(event);
  ++g_calls;
  return true;
}

// Raises the signal and waits for the handlers to have run `calls` times.
void RaiseAndWait(int signal, int calls) {
  g_calls = 0;
  g_lastEvent = -1;
  ::raise(signal);
  const auto deadline = std::chrono::steady_clock::now() + 2s;
  while (g_calls < calls && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

TEST(ConsoleControlTest, SignalsBecomeConsoleEventsOnAThreadOfTheirOwn) {
  g_testThread = std::this_thread::get_id();
  ASSERT_EQ(AddConsoleControlHandler(&Declines), ERROR_SUCCESS);
  ASSERT_EQ(AddConsoleControlHandler(&Handles), ERROR_SUCCESS);
  const std::pair<int, std::uint32_t> cases[] = {{SIGINT, CTRL_C_EVENT},
                                                 {SIGQUIT, CTRL_BREAK_EVENT},
                                                 {SIGHUP, CTRL_CLOSE_EVENT},
                                                 {SIGTERM, CTRL_CLOSE_EVENT}};
  for (const auto& [signal, event] : cases) {
    // The last added handler runs first and, handling it, ends the chain.
    RaiseAndWait(signal, 1);
    EXPECT_EQ(g_lastEvent, static_cast<int>(event)) << signal;
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(g_calls, 1) << signal;
    EXPECT_TRUE(g_onSignalThread);
  }
  EXPECT_EQ(RemoveConsoleControlHandler(&Handles), ERROR_SUCCESS);
  EXPECT_EQ(RemoveConsoleControlHandler(&Handles), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RemoveConsoleControlHandler(&Declines), ERROR_SUCCESS);
  EXPECT_EQ(AddConsoleControlHandler(nullptr), ERROR_INVALID_PARAMETER);
}

TEST(ConsoleControlDeathTest, AnEventNoHandlerTakesEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        AddConsoleControlHandler(&Declines);
        ::raise(SIGINT);
        std::this_thread::sleep_for(5s);
      },
      ::testing::KilledBySignal(SIGINT), "");
}

}  // namespace
}  // namespace quill::platform
