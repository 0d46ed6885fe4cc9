#include <gtest/gtest.h>

#include "webview_failures/reload_budget.h"

namespace quill::ui_lib::webview_failures {
namespace {

using std::chrono::seconds;

TEST(ReloadBudget, AtMostThreeReloadsAMinuteThenTheErrorPageOnce) {
  ReloadBudget budget;
  const auto start = ReloadBudget::Clock::time_point() + seconds(1000);
  EXPECT_EQ(budget.on_renderer_exit(start), RendererExitAction::Reload);
  EXPECT_EQ(budget.on_renderer_exit(start + seconds(70)), RendererExitAction::Reload);  // the first has aged out
  EXPECT_EQ(budget.on_renderer_exit(start + seconds(80)), RendererExitAction::Reload);
  EXPECT_EQ(budget.on_renderer_exit(start + seconds(90)), RendererExitAction::Reload);
  EXPECT_EQ(budget.on_renderer_exit(start + seconds(100)), RendererExitAction::ShowErrorPage);
  EXPECT_EQ(budget.on_renderer_exit(start + seconds(500)), RendererExitAction::Nothing);
}

}  // namespace
}  // namespace quill::ui_lib::webview_failures
