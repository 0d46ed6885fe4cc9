#include "host/ui_pipe_server_component.h"

#include <utility>

#include "host/service_runtime.h"

namespace quill {
namespace {

class UiPipeServer final : public UiPipeServerComponent {
 public:
  UiPipeServer() = default;
  explicit UiPipeServer(UiClientAdmission admission) : server_(std::move(admission)) {}
  void InstallRequestHandler(ServiceRuntime& runtime) override {
    server_.SetRequestHandler([&runtime](const ui::Envelope& request, ui::Envelope& response,
                                         RawPayload& rawPayload) {
      return runtime.HandleUiRequest(request, response, rawPayload);
    });
  }
  void Start(std::chrono::steady_clock::time_point startTime) override { server_.Start(startTime); }
  void Stop() override { server_.Stop(); }
  void BroadcastEvent(std::string_view topic, std::string_view message) override {
    server_.BroadcastEvent(topic, message);
  }
  bool HasClients() override { return server_.HasClients(); }

 private:
  NamedPipeServer server_;
};

}  // namespace

std::unique_ptr<UiPipeServerComponent> MakeUiPipeServerComponent() { return std::make_unique<UiPipeServer>(); }

std::unique_ptr<UiPipeServerComponent> MakeUiPipeServerComponent(UiClientAdmission admission) {
  return std::make_unique<UiPipeServer>(std::move(admission));
}

}  // namespace quill
