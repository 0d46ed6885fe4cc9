#include "host/router_watch_component.h"

#include <utility>

#include "router_watch/router_monitor.h"

namespace quill {
namespace {

class RouterWatch final : public RouterWatchComponent {
 public:
  void Start(AppDb& database, std::function<void()> changed) override { monitor_.Start(database, std::move(changed)); }
  void Stop() override { monitor_.Stop(); }
  void SetPowerSuspended(bool suspended) override { monitor_.SetSuspended(suspended); }
  void NotifyNetworkChange() override { monitor_.OnNetworkChange(); }
  std::string HandleRequest(std::string_view method, std::string_view parameters) override {
    return monitor_.HandleRequest(method, parameters);
  }

 private:
  RouterMonitor monitor_;
};

}  // namespace

std::unique_ptr<RouterWatchComponent> MakeRouterWatchComponent() { return std::make_unique<RouterWatch>(); }

}  // namespace quill
