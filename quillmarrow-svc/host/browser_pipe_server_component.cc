#include "host/browser_pipe_server_component.h"

#include <utility>

#include "host/service_runtime.h"

namespace quill {
namespace {

class BrowserPipeServer final : public BrowserPipeServerComponent {
 public:
  explicit BrowserPipeServer(BrowserHostPipeOptions options) : server_(std::move(options)) {}
  void Start(ServiceRuntime& runtime) override {
    server_.SetRequestHandler(
        [&runtime](std::string_view request) { return runtime.IngestBrowserObservations(request); });
    server_.Start();
  }
  void Stop() override { server_.Stop(); }

 private:
  BrowserHostPipeServer server_;
};

}  // namespace

std::unique_ptr<BrowserPipeServerComponent> MakeBrowserPipeServerComponent(BrowserHostPipeOptions options) {
  return std::make_unique<BrowserPipeServer>(std::move(options));
}

}  // namespace quill
