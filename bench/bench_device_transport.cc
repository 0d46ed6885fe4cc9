// One device I/O control round trip of a 16-byte request over quillhost's
// socket transport (the user-mode handle, the socket provider's frames, an
// in-process quillhost server with its service manager, which started the
// kernel service "quilldrv", the stand-in kernel's I/O manager, the driver's
// dispatcher and the completion frame back), against a bare round trip of
// the same 16 bytes over a Unix socketpair to an echo thread, in the same
// run, both in wall-clock time. The request is a verdict, which the driver
// answers at once without side effects. A ratio of 0.33 or more means the
// transport is within 3x of the socketpair.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <random>
#include <string>

#include "baseline_ratio.h"
#include "platform/device_io.h"
#include "platform/filtering_engine.h"
#include "platform/host_device_io.h"
#include "platform/kernel_wfp.h"
#include "platform/service_manager_model.h"
#include "platform/socket_pair_echo.h"
#include "platform/sync.h"
#include "quilldrv/control_interface.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"

namespace {

namespace platform = quill::platform;

constexpr std::int64_t kRequestBytes = sizeof(QUILL_VERDICT);
static_assert(kRequestBytes == 16);

std::string SocketPath() {
  std::random_device random;
  return (std::filesystem::temp_directory_path() / ("quill-bench-device-" + std::to_string(random()) + ".sock"))
      .string();
}

// The simulated machine with "quilldrv" running, serving its socket; the
// driver registers its callouts with the machine's filtering engine.
class Machine {
 public:
  Machine()
      : launcher_({}, [](std::uint32_t, std::int32_t) {}),
        model_({{u"quilldrv", platform::SERVICE_KERNEL_DRIVER, platform::SERVICE_DEMAND_START, QUILLDRV_IMAGE}},
               launcher_, {}),
        server_(model_, socketPath_, "") {
    server_.Start();
    started_ = model_.Start(u"quilldrv") == platform::ERROR_SUCCESS;
  }
  ~Machine() {
    server_.Stop();
    launcher_.Drivers().UnloadAll();
  }
  bool Started() const { return started_; }
  const std::string& Socket() const { return socketPath_; }

 private:
  const std::string socketPath_ = SocketPath();
  platform::FilteringEngine engine_;
  platform::kernel::ScopedFilteringEngine kernelEngine_{engine_};
  quill::host::ProcessLauncher launcher_;
  platform::ServiceManagerModel model_;
  quill::host::HostServer server_;
  bool started_ = false;
};

void BM_DeviceTransportRoundTrip(benchmark::State& state) {
  Machine machine;
  if (!machine.Started()) {
    state.SkipWithError("quilldrv did not start");
    return;
  }
  platform::HostDeviceIo io(machine.Socket());
  platform::ScopedDeviceIoProvider provider(io);
  platform::DeviceHandle handle;
  if (platform::CreateDeviceFile(QUILL_USER_DEVICE_PATH, platform::GENERIC_READ | platform::GENERIC_WRITE,
                                 &handle) != platform::ERROR_SUCCESS) {
    state.SkipWithError("device did not open");
    return;
  }
  const QUILL_VERDICT verdict{0xFFFF'FFFF'FFFF'FFFF, QUILL_VERDICT_BLOCK, 0};
  for (auto _ : state) {
    platform::Event event(platform::EventReset::Manual);
    platform::Overlapped overlapped;
    overlapped.event = &event;
    std::uint32_t bytes = 0;
    handle.DeviceIoControl(IOCTL_QUILL_SET_VERDICT, &verdict, sizeof(verdict), nullptr, 0, &bytes, &overlapped);
    benchmark::DoNotOptimize(platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE));
  }
  handle.Close();
  state.SetBytesProcessed(state.iterations() * kRequestBytes);
}
BENCHMARK(BM_DeviceTransportRoundTrip)->UseRealTime();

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
  return quill::bench::RunWithRatios(argc, argv,
                                     {{"BM_DeviceTransportRoundTrip/real_time", "BM_SocketPairRoundTrip/real_time"}});
}
