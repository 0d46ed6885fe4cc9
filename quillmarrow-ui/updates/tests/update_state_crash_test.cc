// A save cut by a crash at any moment leaves one complete saved state.
#include <gtest/gtest.h>

#include <random>

#include "platform/test_child_process.h"
#include "updates/document_readers.h"
#include "updates/document_writers.h"
#include "updates/tests/update_manager_fixture.h"

namespace quill::ui_lib::updates {
namespace {

TEST(UpdateStateCrash, AKilledWriterLeavesACompleteDocument) {
  UpdateMachine world;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> rounds(1, 8);
  for (int attempt = 0; attempt < 50; ++attempt) {
    {
      platform::TestChildProcess writer(QUILL_UPDATE_STATE_WRITER, {});
      // Killed (when dropped) somewhere inside the saves after that many rounds.
      const int wanted = rounds(random);
      for (int i = 0; i < wanted; ++i) ASSERT_TRUE(writer.ReadLine(30'000)) << "the writer stopped";
    }
    const std::string file = world.machine.ReadFile(kStateFile);
    Result<PersistedState, std::string> read = parse_persisted_state(file);
    ASSERT_TRUE(read.ok()) << "attempt " << attempt << ": " << read.error() << "\n" << file;
    EXPECT_EQ(write_persisted_state(read.value()), file) << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace quill::ui_lib::updates
