#include <gtest/gtest.h>

#include "lib/tests/shell_fixture.h"
#include "lib/window_rules.h"

namespace quill::ui_lib {
namespace {

UiSettings settings(bool closeToTray, bool minimizeToTray) {
  UiSettings s;
  s.closeToTray = closeToTray;
  s.minimizeToTray = minimizeToTray;
  return s;
}

TEST(WindowRules, TheStartPresentsTheWindowByTheTable) {
  EXPECT_EQ(start_presentation(false, settings(true, true)), StartPresentation::ShowAndFocus);
  EXPECT_EQ(start_presentation(true, settings(true, false)), StartPresentation::LeaveHidden);
  EXPECT_EQ(start_presentation(true, settings(false, true)), StartPresentation::LeaveHidden);
  EXPECT_EQ(start_presentation(true, settings(false, false)), StartPresentation::ShowMinimized);
}

TEST(WindowRules, ADownloadHoldsTheWindowUntilTheInstallerStarted) {
  ShellFixture shell;
  EXPECT_EQ(decide_close(close_facts(false, shell.updates, false)), CloseDecision::Proceed);
  shell.updates.lock_state()->phase = updates::UpdatePhase::Downloading;
  EXPECT_EQ(decide_close(close_facts(false, shell.updates, true)), CloseDecision::Prevent);
  EXPECT_EQ(decide_close(close_facts(true, shell.updates, true)), CloseDecision::Proceed);
  {
    updates::UpdateManager::StateGuard state = shell.updates.lock_state();
    state->phase = updates::UpdatePhase::AwaitingElevation;
    state->installerStarted = true;
  }
  EXPECT_EQ(decide_close(close_facts(false, shell.updates, true)), CloseDecision::Proceed);
}

TEST(WindowRules, TheFirstCloseRuleThatAppliesDecides) {
  EXPECT_EQ(decide_close({.exitRequested = true, .installing = true}), CloseDecision::Proceed);
  EXPECT_EQ(decide_close({.installerStarted = true, .closeToTray = true}), CloseDecision::Proceed);
  EXPECT_EQ(decide_close({.installing = true, .closeToTray = false}), CloseDecision::Prevent);
  EXPECT_EQ(decide_close({.closeToTray = true}), CloseDecision::HideToTray);
  EXPECT_EQ(decide_close({.closeToTray = false}), CloseDecision::Proceed);
  EXPECT_TRUE(hide_on_minimize(true, false, true));
  EXPECT_FALSE(hide_on_minimize(true, true, true));
  EXPECT_FALSE(hide_on_minimize(false, false, true));
  EXPECT_FALSE(hide_on_minimize(true, false, false));
}

TEST(WindowRules, OnlyTheExactOptionStartsMinimized) {
  const char* exact[] = {"quillui.exe", "--minimized"};
  const char* others[] = {"quillui.exe", "--Minimized", "-minimized", "--minimized=1", "—minimized"};
  EXPECT_TRUE(started_minimized(2, exact));
  EXPECT_FALSE(started_minimized(5, others));
}

}  // namespace
}  // namespace quill::ui_lib
