// The driver's I/O control dispatcher and its handlers, fed as the service's
// handle feeds them: any sequence of codes, inputs and output lengths gets a
// status, never a crash, a hang or a pool block left behind.
//
// Input: requests one after another, each
//   [code choice: 1 byte][output length: 2 bytes LE][input length: 2 bytes LE][input]
// The choice picks one of the driver's codes, or (the value one past them,
// modulo) an arbitrary code from the next 4 bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "driver/driver_entry.h"
#include "fuzz_check.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_pool.h"
#include "platform/kernel_wfp.h"
#include "platform/manual_clock.h"
#include "quilldrv/control_interface.h"

namespace {

namespace kernel = quill::platform::kernel;
using quill::fuzz::Check;

// Enough requests to set a state up and query it; more only slows a run.
constexpr int kMaxRequestsPerRun = 8;
constexpr std::size_t kCodeChoices = std::size(QUILL_IOCTL_RULES) + 1;

// The machine around the driver, made once: the clock stands still, so the
// worker's timed waits never fire and runs repeat exactly.
struct Machine {
  quill::platform::ManualClock clock;
  quill::platform::ScopedClockOverride clockOverride{clock};
  quill::platform::FilteringEngine engine;
  kernel::ScopedFilteringEngine installedEngine{engine};
};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Empty() const { return at_ >= size_; }
  std::uint32_t Take(std::size_t bytes) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < bytes && at_ < size_; ++i) value |= std::uint32_t{data_[at_++]} << (8 * i);
    return value;
  }
  std::span<const std::uint8_t> TakeSpan(std::size_t bytes) {
    const std::size_t length = bytes < size_ - at_ ? bytes : size_ - at_;
    const std::span<const std::uint8_t> span(data_ + at_, length);
    at_ += length;
    return span;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

std::uint32_t ChooseCode(Reader& reader) {
  const std::size_t choice = reader.Take(1) % kCodeChoices;
  return choice < std::size(QUILL_IOCTL_RULES) ? QUILL_IOCTL_RULES[choice].code : reader.Take(4);
}

void Send(kernel::FxFileObject* file, Reader& reader) {
  const std::uint32_t code = ChooseCode(reader);
  const std::uint32_t outputLength = reader.Take(2);
  const auto input = reader.TakeSpan(reader.Take(2));
  kernel::DeviceIoControlFile(file, code, input, outputLength, [outputLength](kernel::IoCompletion completion) {
    Check(completion.output.size() <= outputLength);
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Machine* machine = new Machine;  // lives for the process: the driver's threads use it
  (void)machine;
  // A fresh load per run: no run sees what an earlier one left.
  const std::size_t blocksBefore = kernel::OutstandingPoolBlocks();
  Check(kernel::LoadDriver(quill::drv::kDriverServiceName, quill::drv::DriverEntry) == quill::platform::STATUS_SUCCESS);
  kernel::FxFileObject* file = nullptr;
  Check(kernel::OpenFile(QUILL_USER_DEVICE_PATH, quill::platform::FILE_ALL_ACCESS, kernel::CallerIdentity::LocalSystem(),
                         &file) == quill::platform::STATUS_SUCCESS);
  Reader reader(data, size);
  for (int i = 0; i < kMaxRequestsPerRun && !reader.Empty(); ++i) Send(file, reader);
  kernel::CloseFile(file);  // cancels what is parked
  Check(kernel::UnloadDriver(quill::drv::kDriverServiceName) == quill::platform::STATUS_SUCCESS);
  Check(kernel::OutstandingPoolBlocks() == blocksBefore);
  return 0;
}
