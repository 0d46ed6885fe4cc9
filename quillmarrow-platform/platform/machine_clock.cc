#include "platform/machine_clock.h"

#include <fcntl.h>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/unique_fd.h"

namespace quill::platform {

namespace {

constexpr std::uint32_t kMagic = 0x4B434D51;  // "QMCK" in the file's byte order
constexpr std::uint32_t kVersion = 1;
// A sequence that stays odd this long (host time) belongs to a writer that
// died mid-change; its values are read as they stand rather than waiting
// forever.
constexpr auto kWriterDeadAfter = std::chrono::seconds(1);

struct Record {
  std::uint32_t magic;
  std::uint32_t version;
  std::uint64_t sequence;
  std::int64_t systemTime;
  std::uint64_t interruptTime;
};
static_assert(sizeof(Record) == 32);
// The fields are shared with other processes; only lock-free atomics are.
static_assert(std::atomic_ref<std::uint64_t>::is_always_lock_free);

}  // namespace

class MachineClockMapping {
 public:
  MachineClockMapping(int fd, int protection)
      : address_(::mmap(nullptr, sizeof(Record), protection, MAP_SHARED, fd, 0)) {
    if (address_ == MAP_FAILED) throw std::system_error(errno, std::generic_category(), "mmap");
  }
  ~MachineClockMapping() { ::munmap(address_, sizeof(Record)); }
  MachineClockMapping(const MachineClockMapping&) = delete;
  MachineClockMapping& operator=(const MachineClockMapping&) = delete;

  Record& Get() const { return *static_cast<Record*>(address_); }

  void Write(MachineClockReading values) const {
    Record& record = Get();
    std::atomic_ref sequence(record.sequence);
    const std::uint64_t before = sequence.load(std::memory_order_relaxed);
    sequence.store(before + 1, std::memory_order_relaxed);
    // A watch that sees the odd word starts to time the writer.
    WakeWatches();
    // Release stores: a reader that sees a new value also sees the odd sequence.
    std::atomic_ref(record.systemTime).store(values.systemTime, std::memory_order_release);
    std::atomic_ref(record.interruptTime).store(values.interruptTime, std::memory_order_release);
    sequence.store(before + 2, std::memory_order_release);
    WakeWatches();
  }

  // False (the values as they stand) when the writer died mid-change.
  bool Read(MachineClockReading& values) const {
    if (TryRead(values)) return true;
    const auto deadline = std::chrono::steady_clock::now() + kWriterDeadAfter;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      if (TryRead(values)) return true;
    }
    return false;
  }

  // The futex word's value: the sequence's low 32 bits.
  std::uint32_t Word() const {
    return static_cast<std::uint32_t>(std::atomic_ref(Get().sequence).load(std::memory_order_acquire));
  }

  // Wakes every FUTEX_WAIT on the word, in any process (a shared futex).
  void WakeWatches() const { ::syscall(SYS_futex, WordAddress(), FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

  // Sleeps while the word is `seen`, until a wake, a signal or the end of
  // `timeout` (none: no limit). Works on a read-only mapping.
  void SleepWhileWordIs(std::uint32_t seen, std::optional<std::chrono::nanoseconds> timeout) const {
    timespec limit{};
    if (timeout) {
      limit.tv_sec = static_cast<time_t>(timeout->count() / 1'000'000'000);
      limit.tv_nsec = static_cast<long>(timeout->count() % 1'000'000'000);
    }
    ::syscall(SYS_futex, WordAddress(), FUTEX_WAIT, seen, timeout ? &limit : nullptr, nullptr, 0);
  }

 private:
  // Both values between two equal, even sequence readings.
  bool TryRead(MachineClockReading& values) const {
    Record& record = Get();
    std::atomic_ref sequence(record.sequence);
    const std::uint64_t before = sequence.load(std::memory_order_acquire);
    // Acquire loads: the second sequence reading cannot move before them.
    values.systemTime = std::atomic_ref(record.systemTime).load(std::memory_order_acquire);
    values.interruptTime = std::atomic_ref(record.interruptTime).load(std::memory_order_acquire);
    return before % 2 == 0 && sequence.load(std::memory_order_relaxed) == before;
  }

  // Only handed to the kernel, which reads the 32 bits there.
  std::uint32_t* WordAddress() const {
    return reinterpret_cast<std::uint32_t*>(&Get().sequence) + (std::endian::native == std::endian::little ? 0 : 1);
  }

  void* address_;
};

// The thread that sleeps on one mapping's futex word and reports each
// publication, and once a writer that stays mid-change for a second.
class MachineClockWatch {
 public:
  MachineClockWatch(const MachineClockMapping& mapping, void (*onChange)())
      : mapping_(mapping), onChange_(onChange), thread_([this] { Run(); }) {}
  ~MachineClockWatch() {
    stopping_.store(true);
    // The thread may be between its look at stopping_ and its sleep, where
    // a wake misses it: wake until it has gone.
    while (!ended_.load()) {
      mapping_.WakeWatches();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    thread_.join();
  }
  MachineClockWatch(const MachineClockWatch&) = delete;
  MachineClockWatch& operator=(const MachineClockWatch&) = delete;

 private:
  void Run() {
    using Clock = std::chrono::steady_clock;
    pthread_setname_np(pthread_self(), "machine-clock");
    std::uint32_t seen = mapping_.Word();
    // While the word is odd and not yet reported: when its writer counts as dead.
    std::optional<Clock::time_point> writerDeadAt;
    if (seen % 2 != 0) writerDeadAt = Clock::now() + kWriterDeadAfter;
    while (!stopping_.load()) {
      std::optional<std::chrono::nanoseconds> left;
      if (writerDeadAt) {
        left = std::max<std::chrono::nanoseconds>(*writerDeadAt - Clock::now(), std::chrono::nanoseconds(0));
        if (left->count() == 0) {
          writerDeadAt.reset();
          onChange_();
          continue;
        }
      }
      mapping_.SleepWhileWordIs(seen, left);
      const std::uint32_t word = mapping_.Word();
      if (word == seen) continue;
      seen = word;
      if (word % 2 == 0) {
        writerDeadAt.reset();
        onChange_();
      } else {
        writerDeadAt = Clock::now() + kWriterDeadAfter;
      }
    }
    ended_.store(true);
  }

  const MachineClockMapping& mapping_;
  void (*const onChange_)();
  std::atomic<bool> stopping_{false};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

MachineClockFile::MachineClockFile(const std::string& path, std::int64_t systemTime,
                                   std::uint64_t interruptTime)
    : path_(path) {
  // Made beside the final name and renamed over it, so a process still
  // mapping an earlier file keeps its pages.
  const std::string temporary = path + ".tmp";
  UniqueFd fd(::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!fd.IsValid()) throw std::system_error(errno, std::generic_category(), "open " + temporary);
  if (::ftruncate(fd.Get(), sizeof(Record)) != 0) {
    throw std::system_error(errno, std::generic_category(), "ftruncate " + temporary);
  }
  mapping_ = std::make_unique<MachineClockMapping>(fd.Get(), PROT_READ | PROT_WRITE);
  Record& record = mapping_->Get();
  record.magic = kMagic;
  record.version = kVersion;
  mapping_->Write({systemTime, interruptTime});
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "rename " + temporary);
  }
}

MachineClockFile::~MachineClockFile() = default;

void MachineClockFile::Publish(std::int64_t systemTime, std::uint64_t interruptTime) {
  mapping_->Write({systemTime, interruptTime});
}

std::unique_ptr<MachineClock> MachineClock::Open(const std::string& path, std::string& error) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsValid()) {
    error = std::generic_category().message(errno);
    return nullptr;
  }
  struct stat status {};
  if (::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
    error = "not a regular file";
    return nullptr;
  }
  if (status.st_size != static_cast<off_t>(sizeof(Record))) {
    error = "not one clock record long";
    return nullptr;
  }
  std::unique_ptr<MachineClockMapping> mapping;
  try {
    mapping = std::make_unique<MachineClockMapping>(fd.Get(), PROT_READ);
  } catch (const std::system_error& failure) {
    error = failure.what();
    return nullptr;
  }
  // Written once, before the file got its name.
  const Record& record = mapping->Get();
  if (record.magic != kMagic || record.version != kVersion) {
    error = "not a clock record of this version";
    return nullptr;
  }
  return std::unique_ptr<MachineClock>(new MachineClock(std::move(mapping)));
}

MachineClock::MachineClock(std::unique_ptr<MachineClockMapping> mapping) : mapping_(std::move(mapping)) {}

MachineClock::~MachineClock() = default;

MachineClockReading MachineClock::Read() const {
  bool writerDied = false;
  return Read(writerDied);
}

MachineClockReading MachineClock::Read(bool& writerDied) const {
  MachineClockReading values{};
  writerDied = !mapping_->Read(values);
  return values;
}

std::int64_t MachineClock::SystemTimeAsFileTime() const { return Read().systemTime; }

std::uint64_t MachineClock::InterruptTime() const { return Read().interruptTime; }

std::uint64_t MachineClock::TickCount() const { return InterruptTime() / 10'000; }

std::chrono::steady_clock::time_point MachineClock::SteadyNow() const {
  return std::chrono::steady_clock::time_point(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::nanoseconds(InterruptTime() * 100)));
}

std::int64_t MachineClock::LocalOffsetSeconds(std::int64_t utcFileTime) const {
  return localTime_.LocalOffsetSeconds(utcFileTime);
}

void MachineClock::WatchPublications(void (*onChange)()) const {
  std::call_once(watchStarted_, [&] { watch_ = std::make_unique<MachineClockWatch>(*mapping_, onChange); });
}

const ClockSource& DefaultClockSource(const ClockSource& realClock) {
  const char* path = std::getenv(std::string(kMachineClockVariable).c_str());
  if (path == nullptr || *path == '\0') return realClock;
  std::string error;
  auto clock = MachineClock::Open(path, error);
  if (!clock) {
    std::cerr << "quill: " << kMachineClockVariable << " " << path << ": " << error << "; using the real clock"
              << std::endl;
    return realClock;
  }
  // Never unmapped: threads may read the time until the process is gone.
  return *clock.release();
}

}  // namespace quill::platform
