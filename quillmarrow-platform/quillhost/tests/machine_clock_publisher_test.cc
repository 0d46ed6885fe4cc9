// The manual clock as a process of the machine sees it: published when the
// daemon starts and again by every advanceClock, read by a real child process
// whose environment names the file as the launcher's does.

#include "quillhost/machine_clock_publisher.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <sstream>

#include "platform/test_child_process.h"
#include "quillhost/host_connection.h"
#include "quillhost/process_launcher.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 10'000'000;

class MachineClockPublisherTest : public ::testing::Test {
 protected:
  static fs::path MakeFolder() {
    std::string pattern = (fs::temp_directory_path() / "quillhost-clock-XXXXXX").string();
    return mkdtemp(pattern.data());
  }
  ~MachineClockPublisherTest() override { fs::remove_all(folder_); }

  json AdvanceClock(std::uint32_t seconds) {
    json reply;
    HostConnection connection(machine_, PeerCredentials{1, 0}, [&reply](const json& frame) {
      reply = frame;
      return true;
    });
    EXPECT_TRUE(connection.Handle({{"id", 1u}, {"op", "advanceClock"}, {"seconds", seconds}}));
    return reply;
  }

  const fs::path folder_ = MakeFolder();
  platform::ManualClock clock_;
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  platform::ServiceManagerModel model_{{}, launcher_, {}};
  HostMachine machine_{
      .model = model_, .eventLogPath = (folder_ / "events").string(), .clock = &clock_, .adapters = {}};
};

// System time, interrupt time, tick count, steady clock (100 ns) of the probe.
std::vector<std::int64_t> ProbeClock(platform::TestChildProcess& probe) {
  probe.WriteLine("now");
  const auto line = probe.ReadLine(10'000);
  EXPECT_TRUE(line.has_value()) << "the probe did not answer";
  std::vector<std::int64_t> values(4);
  std::istringstream in(line.value_or(""));
  for (auto& value : values) in >> value;
  return values;
}

TEST_F(MachineClockPublisherTest, RunningProcessSeesTheClockAdvanceClockMoved) {
  MachineClockPublisher publisher((folder_ / "machine-clock").string(), clock_);
  platform::TestChildProcess probe(QUILL_CLOCK_PROBE, {},
                                   {{std::string(platform::kMachineClockVariable), publisher.Path()}});
  const std::int64_t startSystem = clock_.SystemTimeAsFileTime();
  const auto startInterrupt = static_cast<std::int64_t>(clock_.InterruptTime());
  EXPECT_EQ(ProbeClock(probe),
            (std::vector<std::int64_t>{startSystem, startInterrupt, startInterrupt / 10'000, startInterrupt}));

  EXPECT_EQ(AdvanceClock(301).value("error", -1), 0);
  const std::int64_t later = startInterrupt + 301 * kSecond;
  EXPECT_EQ(ProbeClock(probe),
            (std::vector<std::int64_t>{startSystem + 301 * kSecond, later, later / 10'000, later}));
}

TEST_F(MachineClockPublisherTest, OnlyOnePublisherLives) {
  MachineClockPublisher publisher((folder_ / "machine-clock").string(), clock_);
  EXPECT_THROW(MachineClockPublisher((folder_ / "second-clock").string(), clock_), std::logic_error);
}

TEST_F(MachineClockPublisherTest, AdvanceWithoutAPublisherStillMovesTheDaemonClock) {
  const std::int64_t before = clock_.SystemTimeAsFileTime();
  EXPECT_EQ(AdvanceClock(5).value("error", -1), 0);
  EXPECT_EQ(clock_.SystemTimeAsFileTime() - before, 5 * kSecond);
}

}  // namespace
}  // namespace quill::host
