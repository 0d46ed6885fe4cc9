// "realtime.snapshot" of 99,864 flow rows (the most one snapshot holds)
// through the UI pipe, every chunk: the first with the request, the 15
// others by token and offset. The service side is real (a running
// ServiceRuntime with RuntimeStatistics, its request dispatch, the
// service's pipe server and client session); the driver is a scripted
// device that answers the realtime queries with a prepared reply of the
// same rows, and the pipe server admits the test's own client. Registered
// into bench_realtime_snapshot, whose driver query is the baseline.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/tests/le_bytes.h"
#include "firewall/tests/scripted_device.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "host/tests/running_runtime.h"
#include "host/tests/scripted_traffic_driver.h"
#include "host/ui_pipe_server_component.h"
#include "pipes/named_pipe_server.h"
#include "platform/in_process_service_manager.h"
#include "platform/test_machine.h"
#include "quilldrv/control_interface.h"
#include "requests/ui_request_dispatch.h"
#include "traffic/realtime_snapshot_records.h"
#include "ui_test_client.h"

namespace {

namespace p = quill::platform;
namespace t = quill::testing;

constexpr std::uint32_t kApp = 1;
constexpr std::uint32_t kInternet = 1;

// The service's UI pipe admits any client of this process.
quill::PipeClientAdmission AdmitAny(const p::PipeHandle& pipe, std::string&) {
  quill::PipeClientAdmission admission;
  admission.admitted = true;
  pipe.ClientProcessId(&admission.pid);
  return admission;
}

std::vector<QUILL_REALTIME_ROW> Flows() {
  std::vector<QUILL_REALTIME_ROW> rows(quill::kRealtimeSnapshotMaxRows);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    QUILL_REALTIME_ROW& row = rows[i];
    row = {};
    row.id = i + 1;
    row.appId = kApp;
    row.rowKind = 1;
    row.protocol = 6;
    row.ipVersion = 4;
    row.totalBytes[0] = 1000 + i;
    row.lastByteTime[0] = 133'000'000'000'000'000 + i;
  }
  return rows;
}

// A running runtime over one application with kRealtimeSnapshotMaxRows
// flows in the internet zone, and a UI client that said hello.
class RealtimeUiWorld {
 public:
  RealtimeUiWorld() {
    setenv("QUILL_ROOT", machine_.RootHostPath().c_str(), 1);
    device_.SetErrorOutput(t::ErrorOutput::Returned);
    device_.Park(IOCTL_QUILL_WAIT_EVENT);
    t::AnswerDriverStart(device_);
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const t::ScriptedCall& call) { return driver_.Answer(call); });
    device_.On(IOCTL_QUILL_GET_REALTIME_SNAPSHOT,
               [this](const t::ScriptedCall& call) { return driver_.AnswerRealtime(call); });
    QUILL_REALTIME_ROW app{};
    app.id = kApp;
    app.appId = kApp;
    app.rowKind = 2;
    driver_.SetRealtimeAppRows(kInternet, {app});
    driver_.SetRealtimeFlowRows(kInternet, kApp, Flows());
    manager_ = t::QuilldrvServiceManager();
    quill::RuntimeComponents components;
    components.statistics = std::make_unique<quill::RuntimeStatistics>();
    components.uiPipeServer = quill::MakeUiPipeServerComponent(AdmitAny);
    runtime_ = std::make_unique<quill::ServiceRuntime>(std::move(components), quill::RuntimeTiming{});
    runtime_->SetUiRequestServer(&quill::ServeUiRequest);
    run_ = t::StartRuntime(*runtime_, std::chrono::seconds(30)).run;
    client_ = std::make_unique<t::UiTestClient>(quill::kUiPipeName);
    const auto hello = client_->Ask(t::MakeHello());
    // The first snapshot also registers the application in the database;
    // the measured ones find it known, as every later snapshot does.
    ready_ = hello && hello->envelope.success && Download() != 0;
  }

  ~RealtimeUiWorld() {
    client_.reset();
    runtime_->RequestStop();
    run_.wait();
  }

  bool Ready() const { return ready_; }

  // Bytes of every chunk of one snapshot; 0 when a request failed or the
  // rows do not add up.
  std::size_t Download() {
    std::size_t bytes = 0;
    std::uint64_t rows = 0;
    quill::RealtimeSnapshotHeader header{};
    std::string params = R"({"connections":true})";
    do {
      // Appended, not "r" + ...: g++ 12 at -O3 warns falsely on that form (-Wrestrict).
      std::string id = "r";
      id += std::to_string(++requests_);
      const auto reply = client_->Ask(t::MakeRequest(id, "realtime.snapshot", params));
      if (!reply || !reply->envelope.success || reply->rawPayload.size() < sizeof header) return 0;
      std::memcpy(&header, reply->rawPayload.data(), sizeof header);
      bytes += reply->rawPayload.size();
      rows += header.rowCount;
      params = "{\"token\":" + std::to_string(header.token) + ",\"offset\":" + std::to_string(rows) + "}";
    } while (rows < header.totalRows && header.rowCount != 0);
    return rows == quill::kRealtimeSnapshotMaxRows ? bytes : 0;
  }

 private:
  p::TestMachine machine_;
  t::ScriptedDevice device_;
  t::ScriptedTrafficDriver driver_{{u"\\Device\\HarddiskVolume3\\Apps\\browser.exe"}};
  std::unique_ptr<p::InProcessServiceManager> manager_;
  std::unique_ptr<quill::ServiceRuntime> runtime_;
  std::future<int> run_;
  std::unique_ptr<t::UiTestClient> client_;
  bool ready_ = false;
  std::uint64_t requests_ = 0;
};

void BM_UiRealtimeSnapshot(benchmark::State& state) {
  RealtimeUiWorld world;
  if (!world.Ready()) {
    state.SkipWithError("the UI session did not start");
    return;
  }
  std::int64_t bytes = 0;
  for (auto _ : state) {
    const std::size_t downloaded = world.Download();
    if (downloaded == 0) {
      state.SkipWithError("realtime.snapshot failed");
      return;
    }
    bytes += static_cast<std::int64_t>(downloaded);
  }
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_UiRealtimeSnapshot)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
