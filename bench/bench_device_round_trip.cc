// One device I/O control round trip of a 16-byte request through the
// platform's device I/O path (user-mode handle, overlapped request with its
// event, the in-process kernel's I/O manager and framework queue, the
// driver's dispatcher, completion and the overlapped wait), against a bare
// round trip of the same 16 bytes over a Unix socketpair to an echo thread,
// in the same run, both in wall-clock time (a round trip waits). The
// request is a verdict for an id the driver does not hold, so the driver
// answers it without side effects. A ratio above 1 means the device path is
// faster than the socketpair.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstdio>

#include "baseline_ratio.h"
#include "driver/driver_entry.h"
#include "platform/device_io.h"
#include "platform/kernel_device_io.h"
#include "platform/kernel_io_manager.h"
#include "platform/socket_pair_echo.h"
#include "platform/sync.h"
#include "quilldrv/control_interface.h"

namespace {

namespace platform = quill::platform;
namespace kernel = quill::platform::kernel;

constexpr std::int64_t kRequestBytes = sizeof(QUILL_VERDICT);
static_assert(kRequestBytes == 16);

void BM_DeviceRoundTrip(benchmark::State& state) {
  if (kernel::LoadDriver(quill::drv::kDriverServiceName, quill::drv::DriverEntry) != platform::STATUS_SUCCESS) {
    state.SkipWithError("driver did not load");
    return;
  }
  {
    kernel::InProcessDeviceIo io;
    platform::ScopedDeviceIoProvider provider(io);
    platform::DeviceHandle handle;
    if (platform::CreateDeviceFile(QUILL_USER_DEVICE_PATH, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                   &handle) != platform::ERROR_SUCCESS) {
      state.SkipWithError("device did not open");
    } else {
      const QUILL_VERDICT verdict{0xFFFF'FFFF'FFFF'FFFF, QUILL_VERDICT_BLOCK, 0};
      for (auto _ : state) {
        platform::Event event(platform::EventReset::Manual);
        platform::Overlapped overlapped;
        overlapped.event = &event;
        std::uint32_t bytes = 0;
        handle.DeviceIoControl(IOCTL_QUILL_SET_VERDICT, &verdict, sizeof(verdict), nullptr, 0, &bytes, &overlapped);
        benchmark::DoNotOptimize(platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE));
      }
    }
  }
  kernel::UnloadDriver(quill::drv::kDriverServiceName);
  state.SetBytesProcessed(state.iterations() * kRequestBytes);
}
BENCHMARK(BM_DeviceRoundTrip)->UseRealTime();

void BM_SocketPairRoundTrip(benchmark::State& state) {
  platform::SocketPairEcho echo;
  std::array<std::uint8_t, kRequestBytes> message{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  std::array<std::uint8_t, kRequestBytes> reply{};
  for (auto _ : state) {
    if (!echo.RoundTrip(message, reply)) {
      state.SkipWithError("socketpair failed");
      break;
    }
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(state.iterations() * kRequestBytes);
}
BENCHMARK(BM_SocketPairRoundTrip)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(argc, argv, {{"BM_DeviceRoundTrip/real_time", "BM_SocketPairRoundTrip/real_time"}});
}
