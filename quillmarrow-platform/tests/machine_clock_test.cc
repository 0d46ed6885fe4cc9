// The machine clock's file between a writer and readers: the values a reader
// sees, the sequence rule under a busy writer, files that are refused, the
// default clock source of a process started with QUILL_MACHINE_CLOCK, and the
// timed waits (sync.h) of such processes.

#include "platform/machine_clock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/futex.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/test_child_process.h"

namespace quill::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSystemTime = 134'115'840'000'000'000LL;  // 2026-01-01 UTC
constexpr std::uint64_t kInterruptTime = 36'000'000'000ULL;        // 1 hour after boot
constexpr std::int64_t kSecond = 10'000'000;

class MachineClockTest : public ::testing::Test {
 protected:
  MachineClockTest() {
    std::string pattern = (fs::temp_directory_path() / "machine-clock-XXXXXX").string();
    folder_ = mkdtemp(pattern.data());
  }
  ~MachineClockTest() override { fs::remove_all(folder_); }

  std::string FilePath(const std::string& name) const { return (folder_ / name).string(); }

  std::unique_ptr<MachineClock> OpenOrFail(const std::string& path) {
    std::string error;
    auto clock = MachineClock::Open(path, error);
    EXPECT_NE(clock, nullptr) << error;
    return clock;
  }

  fs::path folder_;
};

// A record as the writer lays it out, for files the writer would never make.
std::string RecordBytes(std::uint32_t magic, std::uint32_t version, std::uint64_t sequence) {
  std::string bytes(32, '\0');
  std::memcpy(bytes.data(), &magic, 4);
  std::memcpy(bytes.data() + 4, &version, 4);
  std::memcpy(bytes.data() + 8, &sequence, 8);
  std::memcpy(bytes.data() + 16, &kSystemTime, 8);
  std::memcpy(bytes.data() + 24, &kInterruptTime, 8);
  return bytes;
}
constexpr std::uint32_t kMagic = 0x4B434D51;

void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST_F(MachineClockTest, ReaderSeesWhatTheWriterPublished) {
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  const auto clock = OpenOrFail(file.Path());
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->SystemTimeAsFileTime(), kSystemTime);
  EXPECT_EQ(clock->InterruptTime(), kInterruptTime);
  EXPECT_EQ(clock->TickCount(), kInterruptTime / 10'000);
  EXPECT_EQ(clock->SteadyNow().time_since_epoch(), std::chrono::nanoseconds(kInterruptTime * 100));

  file.Publish(kSystemTime + 301 * kSecond, kInterruptTime + 301 * kSecond);
  EXPECT_EQ(clock->SystemTimeAsFileTime(), kSystemTime + 301 * kSecond);
  EXPECT_EQ(clock->InterruptTime(), kInterruptTime + 301 * kSecond);
  EXPECT_EQ(clock->TickCount(), (kInterruptTime + 301 * kSecond) / 10'000);
}

TEST_F(MachineClockTest, LocalOffsetFollowsTheProcessTimeZoneAsTheRealClockDoes) {
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  const auto clock = OpenOrFail(file.Path());
  ASSERT_NE(clock, nullptr);
  const SystemClock real;
  for (const std::int64_t at : {kSystemTime, kSystemTime + 180 * 24 * 3600 * kSecond}) {
    EXPECT_EQ(clock->LocalOffsetSeconds(at), real.LocalOffsetSeconds(at));
  }
}

TEST_F(MachineClockTest, ReadersNeverSeeValuesOfTwoPublications) {
  // Every publication keeps system time - interrupt time fixed; a torn read
  // mixes two publications and breaks it.
  constexpr std::int64_t kDistance = kSystemTime - static_cast<std::int64_t>(kInterruptTime);
  constexpr int kReaders = 2;
  constexpr int kReadsEach = 100'000;
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  std::atomic<int> readersDone{0};
  std::atomic<int> tornReads{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&] {
      const auto clock = OpenOrFail(file.Path());
      for (int read = 0; clock && read < kReadsEach; ++read) {
        const MachineClockReading reading = clock->Read();
        if (reading.systemTime - static_cast<std::int64_t>(reading.interruptTime) != kDistance) {
          tornReads.fetch_add(1);
        }
      }
      readersDone.fetch_add(1);
    });
  }
  for (std::uint64_t step = 1; readersDone.load() < kReaders; ++step) {
    file.Publish(kSystemTime + static_cast<std::int64_t>(step), kInterruptTime + step);
  }
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(tornReads.load(), 0);
}

TEST_F(MachineClockTest, RecordLeftMidChangeIsReadAsItStands) {
  // A writer that died between its two sequence steps leaves it odd.
  WriteBytes(FilePath("clock"), RecordBytes(kMagic, 1, 7));
  const auto clock = OpenOrFail(FilePath("clock"));
  ASSERT_NE(clock, nullptr);
  const MachineClockReading reading = clock->Read();
  EXPECT_EQ(reading.systemTime, kSystemTime);
  EXPECT_EQ(reading.interruptTime, kInterruptTime);
}

TEST_F(MachineClockTest, UnusableFilesAreRefused) {
  const std::string good = RecordBytes(kMagic, 1, 2);
  fs::create_directory(folder_ / "folder");
  WriteBytes(FilePath("empty"), "");
  WriteBytes(FilePath("short"), good.substr(0, 31));
  WriteBytes(FilePath("long"), good + "x");
  WriteBytes(FilePath("magic"), RecordBytes(0x4B434D52, 1, 2));
  WriteBytes(FilePath("version"), RecordBytes(kMagic, 2, 2));
  WriteBytes(FilePath("garbage"), std::string(32, '\xA5'));
  for (const char* name : {"missing", "folder", "empty", "short", "long", "magic", "version", "garbage"}) {
    std::string error;
    EXPECT_EQ(MachineClock::Open(FilePath(name), error), nullptr) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
}

TEST_F(MachineClockTest, WriterReplacesAFileLeftFromAnEarlierRun) {
  WriteBytes(FilePath("clock"), "left over");
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  const auto clock = OpenOrFail(file.Path());
  ASSERT_NE(clock, nullptr);
  EXPECT_EQ(clock->InterruptTime(), kInterruptTime);
}

struct ProbeReading {
  std::int64_t systemTime = 0;
  std::uint64_t interruptTime = 0;
  std::uint64_t tickCount = 0;
  std::int64_t steady = 0;  // 100-ns units
};

ProbeReading Ask(TestChildProcess& probe) {
  probe.WriteLine("now");
  const auto line = probe.ReadLine(10'000);
  EXPECT_TRUE(line.has_value()) << "the probe did not answer";
  ProbeReading reading;
  std::istringstream(line.value_or("")) >> reading.systemTime >> reading.interruptTime >> reading.tickCount >>
      reading.steady;
  return reading;
}

TEST_F(MachineClockTest, ProcessWithTheVariableReadsTheMachineClock) {
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  TestChildProcess probe(QUILL_CLOCK_PROBE, {}, {{std::string(kMachineClockVariable), file.Path()}});
  const ProbeReading before = Ask(probe);
  EXPECT_EQ(before.systemTime, kSystemTime);
  EXPECT_EQ(before.interruptTime, kInterruptTime);
  EXPECT_EQ(before.tickCount, kInterruptTime / 10'000);
  EXPECT_EQ(before.steady, static_cast<std::int64_t>(kInterruptTime));

  file.Publish(kSystemTime + 301 * kSecond, kInterruptTime + 301 * kSecond);
  const ProbeReading after = Ask(probe);
  EXPECT_EQ(after.systemTime, kSystemTime + 301 * kSecond);
  EXPECT_EQ(after.interruptTime, kInterruptTime + 301 * kSecond);
  EXPECT_EQ(after.steady - before.steady, 301 * kSecond);
}

TEST_F(MachineClockTest, ProcessFallsBackToTheRealClockWithoutAUsableFile) {
  WriteBytes(FilePath("short"), "QMCK");
  const std::string variable(kMachineClockVariable);
  const std::vector<std::map<std::string, std::string>> environments = {
      {}, {{variable, ""}}, {{variable, FilePath("missing")}}, {{variable, FilePath("short")}}};
  for (const auto& environment : environments) {
    const std::string what = environment.empty() ? "no variable" : "'" + environment.begin()->second + "'";
    TestChildProcess probe(QUILL_CLOCK_PROBE, {}, environment);
    const ProbeReading reading = Ask(probe);
    // The real wall clock: far from the machine clock's fixed start, near
    // this process's own reading.
    const std::int64_t real = SystemClock().SystemTimeAsFileTime();
    EXPECT_LT(std::llabs(reading.systemTime - real), 3600 * kSecond) << what;
  }
}


// --- timed waits of processes on the machine clock ---

// Long enough that a wait that should end does, short enough for a wait that
// should not: a wrong end comes at once after the publication that causes it.
constexpr std::uint32_t kEndsWithinMs = 10'000;
constexpr std::uint32_t kQuietMs = 300;

// A probe process on the clock file at `clockPath`, waiting `timeoutMs` for
// an event that nobody sets.
class WaitingProbe {
 public:
  WaitingProbe(const std::string& clockPath, std::uint32_t timeoutMs)
      : process_(QUILL_CLOCK_PROBE, {}, {{std::string(kMachineClockVariable), clockPath}}) {
    process_.WriteLine("wait " + std::to_string(timeoutMs));
  }

  // Waits until the wait's deadline is fixed (a timed wait starts the
  // clock's watch thread after its first look at the clock); false when
  // that does not come.
  bool DeadlineFixed() const {
    const fs::path tasks = fs::path("/proc") / std::to_string(process_.Pid()) / "task";
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEndsWithinMs);
    while (std::chrono::steady_clock::now() < giveUp) {
      std::error_code error;
      for (const auto& task : fs::directory_iterator(tasks, error)) {
        std::string name;
        std::ifstream(task.path() / "comm") >> name;
        if (name == "machine-clock") return true;
      }
      std::this_thread::yield();
    }
    return false;
  }

  // Whether the wait ended, timed out, within `ms` of real time.
  bool EndsWithin(std::uint32_t ms) {
    const auto line = process_.ReadLine(ms);
    if (!line) return false;
    EXPECT_EQ(*line, "waited " + std::to_string(WAIT_TIMEOUT));
    return true;
  }

 private:
  TestChildProcess process_;
};

void PublishAfterStart(MachineClockFile& file, std::chrono::milliseconds after) {
  const std::int64_t units = after.count() * 10'000;
  file.Publish(kSystemTime + units, kInterruptTime + static_cast<std::uint64_t>(units));
}

// What a writer that dies mid-change leaves: its odd store to the sequence
// and the wake after it, and nothing more.
void LeaveMidChange(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  void* address = ::mmap(nullptr, 32, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  ::close(fd);
  ASSERT_NE(address, MAP_FAILED) << std::strerror(errno);
  auto* sequence = reinterpret_cast<std::uint64_t*>(static_cast<char*>(address) + 8);
  ASSERT_EQ(std::atomic_ref(*sequence).fetch_add(1) % 2, 0u);
  // The futex word is the sequence's low 32 bits.
  auto* word = reinterpret_cast<std::uint32_t*>(sequence) + (std::endian::native == std::endian::little ? 0 : 1);
  ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0);
  ::munmap(address, 32);
}

TEST_F(MachineClockTest, TimedWaitsOfTwoProcessesEndInOrderAsTheClockPassesTheirDeadlines) {
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  WaitingProbe minute(file.Path(), 60'000);
  WaitingProbe hour(file.Path(), 3'600'000);
  ASSERT_TRUE(minute.DeadlineFixed());
  ASSERT_TRUE(hour.DeadlineFixed());
  struct Step {
    std::chrono::seconds after;  // the clock published, after the start
    WaitingProbe* ending;        // the wait that ends on it, if any
  };
  const Step steps[] = {{std::chrono::seconds(59), nullptr},
                        {std::chrono::seconds(60), &minute},
                        {std::chrono::seconds(3599), nullptr},
                        {std::chrono::seconds(3600), &hour}};
  std::vector<WaitingProbe*> waiting = {&minute, &hour};
  for (const Step& step : steps) {
    PublishAfterStart(file, step.after);
    for (WaitingProbe* probe : std::vector(waiting)) {
      const bool ends = probe == step.ending;
      EXPECT_EQ(probe->EndsWithin(ends ? kEndsWithinMs : kQuietMs), ends)
          << (probe == &minute ? "60 s" : "3600 s") << " wait at " << step.after.count() << " s";
      if (ends) std::erase(waiting, probe);
    }
  }
}

TEST_F(MachineClockTest, TimedWaitDoesNotEndWhileTheClockStandsStill) {
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  WaitingProbe probe(file.Path(), 1'000);
  ASSERT_TRUE(probe.DeadlineFixed());
  EXPECT_FALSE(probe.EndsWithin(3'000));
  PublishAfterStart(file, std::chrono::milliseconds(999));
  EXPECT_FALSE(probe.EndsWithin(kQuietMs));
  PublishAfterStart(file, std::chrono::seconds(1));
  EXPECT_TRUE(probe.EndsWithin(kEndsWithinMs));
}

// A timed wait reads the clock after each publication without the events'
// lock; an event set just then must still end it, though the clock stands
// still and nothing is published again. Many waits and rounds, since the
// read is short.
TEST_F(MachineClockTest, AnEventSetWhileATimedWaitReadsTheClockEndsTheWait) {
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  auto clock = OpenOrFail(file.Path());
  ASSERT_NE(clock, nullptr);
  ScopedClockOverride onMachineClock(*clock);
  constexpr int kWaits = 8;
  for (int round = 0; round < 500; ++round) {
    Event event(EventReset::Manual);
    std::vector<std::future<std::uint32_t>> waits;
    for (int i = 0; i < kWaits; ++i) {
      waits.push_back(std::async(std::launch::async, [&] { return WaitForEvent(event, 60'000); }));
    }
    // Each publication sends every wait to the clock; the set races their reads.
    for (int i = 0; i < 4; ++i) PublishAfterStart(file, std::chrono::milliseconds(0));
    event.Set();
    int lost = 0;
    for (auto& wait : waits) {
      if (wait.wait_for(std::chrono::seconds(5)) != std::future_status::ready) ++lost;
    }
    if (lost != 0) PublishAfterStart(file, std::chrono::milliseconds(0));  // lets the lost waits end
    ASSERT_EQ(lost, 0) << "round " << round;
    for (auto& wait : waits) ASSERT_EQ(wait.get(), WAIT_OBJECT_0);
  }
}

TEST_F(MachineClockTest, TimedWaitsRunOnTheRealClockOnceTheWriterDiedMidChange) {
  MachineClockFile file(FilePath("clock"), kSystemTime, kInterruptTime);
  WaitingProbe waitingBefore(file.Path(), 2'000);
  ASSERT_TRUE(waitingBefore.DeadlineFixed());
  PublishAfterStart(file, std::chrono::seconds(1));  // a second of machine time left
  ASSERT_NO_FATAL_FAILURE(LeaveMidChange(file.Path()));
  const auto died = std::chrono::steady_clock::now();
  WaitingProbe startingAfter(file.Path(), 1'000);

  EXPECT_TRUE(waitingBefore.EndsWithin(kEndsWithinMs));
  EXPECT_TRUE(startingAfter.EndsWithin(kEndsWithinMs));
  // Each had a second of machine time left, which ran on the real clock.
  EXPECT_GE(std::chrono::steady_clock::now() - died, std::chrono::seconds(1));
}

}  // namespace
}  // namespace quill::platform
