#include "host/discard_workers_component.h"

#include <mutex>

#include "host/discard_pipeline.h"
#include "host/runtime_firewall.h"
#include "host/service_runtime.h"

namespace quill {

namespace {

DiscardPorts PortsOf(ServiceRuntime& runtime) {
  DiscardPorts ports;
  ports.stopRequested = [&runtime] { return runtime.StopRequested(); };
  ports.stopEvent = runtime.StopEvent().Duplicate();
  ports.captureWake = runtime.DiscardCaptureWakeEvent().Duplicate();
  ports.analysisWake = runtime.DiscardAnalysisWakeEvent().Duplicate();
  ports.waitForStop = [&runtime](std::uint32_t timeoutMs) {
    return platform::WaitForEvent(runtime.StopEvent(), timeoutMs) == platform::WAIT_OBJECT_0;
  };
  ports.config = [&runtime] { return runtime.CurrentConfig(); };
  ports.drainDriver = [&runtime](std::int32_t maxRecords) { return runtime.Device().GetDiscardTelemetry(maxRecords); };
  ports.processPath = QueryProcessImagePath;
  if (RuntimeFirewall* firewall = runtime.Firewall()) {
    ports.filterHistory = [firewall](std::uint64_t filterId) { return firewall->attributions.HistoryOf(filterId); };
    ports.recordFilters = [firewall](DiscardTelemetryBatch& batch) { firewall->catalog.RecordDiscardFilters(batch); };
  }
  ports.storeBatch = [&runtime](const DiscardTelemetryBatch& batch, std::int32_t retentionHours,
                                std::int32_t chatterRetentionHours, std::int32_t maxRows) {
    runtime.Database().InsertDiscardTelemetry(batch, retentionHours, chatterRetentionHours, maxRows);
  };
  ports.publishDiscardsChanged = [&runtime](std::size_t eventCount) { runtime.PublishDiscardsChanged(eventCount); };
  ports.publishDeviceHints = [&runtime](const DiscardTelemetryBatch& batch) { runtime.PublishDiscardDeviceHints(batch); };
  ports.runAnalysis = [&runtime] {
    runtime.Database().RunDiscardAnalysis([&runtime] { return runtime.Device().GetReplyEvidenceSnapshot(); });
  };
  ports.publishSecurityEvents = [&runtime] { runtime.PublishSecurityEventsChanged(); };
  return ports;
}

class RuntimeDiscardWorkers final : public DiscardWorkersComponent {
 public:
  void Configure(AppDb& database, const ServiceConfig& config) override {
    database.SetSecurityEventRetention(config.securityEventRetentionDays, config.securityEventMaxRows);
    database.ConfigureDiscardAnalysis(config.securityDetection, config.securitySensitiveServices);
  }
  void DiscardCaptureLoop(ServiceRuntime& runtime) override {
    DiscardPorts ports = PortsOf(runtime);
    DiscardPipeline(ring_, ports).CaptureLoop();
  }
  void DiscardIngestLoop(ServiceRuntime& runtime) override {
    DiscardPorts ports = PortsOf(runtime);
    DiscardPipeline(ring_, ports).IngestLoop();
  }
  void DiscardAnalysisLoop(ServiceRuntime& runtime) override {
    DiscardPorts ports = PortsOf(runtime);
    DiscardPipeline(ring_, ports).AnalysisLoop();
  }
  void StopRing() override { ring_.CloseProducer(); }
  void FinishRing() override { ring_.CloseBoth(); }

 private:
  DiscardBatchRing ring_;
};

}  // namespace

std::unique_ptr<DiscardWorkersComponent> MakeDiscardWorkersComponent() {
  return std::make_unique<RuntimeDiscardWorkers>();
}

}  // namespace quill
