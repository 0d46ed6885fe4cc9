#include "platform/machine_clock.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <iostream>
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
    // Release stores: a reader that sees a new value also sees the odd sequence.
    std::atomic_ref(record.systemTime).store(values.systemTime, std::memory_order_release);
    std::atomic_ref(record.interruptTime).store(values.interruptTime, std::memory_order_release);
    sequence.store(before + 2, std::memory_order_release);
  }

  MachineClockReading Read() const {
    MachineClockReading values{};
    if (TryRead(values)) return values;
    const auto deadline = std::chrono::steady_clock::now() + kWriterDeadAfter;
    while (std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
      if (TryRead(values)) return values;
    }
    return values;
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

  void* address_;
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

MachineClockReading MachineClock::Read() const { return mapping_->Read(); }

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
