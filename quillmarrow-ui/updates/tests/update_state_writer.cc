// A child for the crash test: creates the update manager over the machine
// of its environment and toggles both switches for ever, writing one line
// after each pair of saves, until it is killed.
#include <cstdio>

#include "updates/update_manager.h"

int main() {
  using quill::ui_lib::updates::UpdateManager;
  quill::ui_lib::Result<UpdateManager, std::string> made = UpdateManager::create({"1.0.4", nullptr, {}, {}});
  if (!made.ok()) return 1;
  const UpdateManager& manager = made.value();
  for (unsigned long round = 0;; ++round) {
    manager.set_automatic_checks(round % 2 == 1);
    manager.set_include_beta_updates(round % 3 == 1);
    std::printf("%lu\n", round);
    std::fflush(stdout);
  }
}
