// A service runtime on a thread of its own over the kernel service
// "quilldrv" of an in-process service manager, for the runtime's tests and
// the benchmarks that drive a running service.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/tests/le_bytes.h"
#include "firewall/tests/scripted_device.h"
#include "host/service_runtime.h"
#include "platform/in_process_service_manager.h"
#include "quilldrv/control_interface.h"
#include "ui/envelope.h"

namespace quill::testing {

// A service manager whose one service is the kernel driver "quilldrv",
// which starts as `start` says.
inline std::unique_ptr<platform::InProcessServiceManager> QuilldrvServiceManager(
    platform::DriverStart start = platform::DriverStart::Load) {
  platform::ServiceDefinition driver;
  driver.name = u"quilldrv";
  driver.serviceType = platform::SERVICE_KERNEL_DRIVER;
  driver.imagePath = "quilldrv.sys";
  driver.driverStart = start;
  return std::make_unique<platform::InProcessServiceManager>(
      std::vector<platform::ServiceDefinition>{driver},
      std::map<std::string, platform::InProcessServiceManager::ProcessMain>{});
}

// What the service asks of quilldrv while it starts, answered on `device`:
// identity contract `contract`, settings and power state accepted.
inline void AnswerDriverStart(ScriptedDevice& device, std::uint32_t contract = 1) {
  device.On(IOCTL_QUILL_GET_IDENTITY_CONTRACT,
            [contract](const ScriptedCall&) { return ScriptedAnswer{platform::STATUS_SUCCESS, 4, U32Bytes(contract)}; });
  device.On(IOCTL_QUILL_SET_CONFIG, [](const ScriptedCall&) { return ScriptedAnswer{}; });
  device.On(IOCTL_QUILL_SET_POWER_TRANSITION, [](const ScriptedCall&) { return ScriptedAnswer{}; });
}

struct StartedRuntime {
  std::future<int> run;  // ready once Run ended, with its exit code
  bool running = false;  // Run reported running within the wait
};

// Runs `runtime` on a thread of its own and waits, at most `timeout`, until
// it reports running.
inline StartedRuntime StartRuntime(ServiceRuntime& runtime, std::chrono::seconds timeout) {
  auto running = std::make_shared<std::promise<void>>();
  std::future<void> started = running->get_future();
  StartedRuntime result;
  result.run = std::async(std::launch::async, [&runtime, running] { return runtime.Run([running] { running->set_value(); }); });
  result.running = started.wait_for(timeout) == std::future_status::ready;
  return result;
}

// The dispatcher's answer to `method` with `parameters`, asked as a UI
// session's reader thread asks it.
struct UiAnswer {
  bool routed = false;  // some method has that name
  ui::Envelope response;
  RawPayload rawPayload;
};

inline UiAnswer DispatchUiRequest(ServiceRuntime& runtime, const std::string& method, const std::string& parameters) {
  ui::Envelope request;
  request.kind = static_cast<std::uint32_t>(ui::EnvelopeKind::Request);
  request.method = method;
  request.message = parameters;
  UiAnswer answer;
  answer.routed = runtime.HandleUiRequest(request, answer.response, answer.rawPayload);
  return answer;
}

}  // namespace quill::testing
