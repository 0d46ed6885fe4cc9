#include "host/runtime_components.h"

#include "host/browser_pipe_server_component.h"
#include "host/discard_workers_component.h"
#include "host/discovery_component.h"
#include "host/runtime_app_metadata.h"
#include "host/runtime_firewall_components.h"
#include "host/runtime_ip_metadata.h"
#include "host/runtime_statistics.h"
#include "host/router_watch_component.h"
#include "host/ui_pipe_server_component.h"
#include "platform/filtering_engine_api.h"

namespace quill {

RuntimeComponents BuildRuntimeComponents() {
  RuntimeComponents components;
  AddFirewallComponents(components, platform::FilteringEngineApi::Current());
  components.uiPipeServer = MakeUiPipeServerComponent();
  components.browserPipeServer = MakeBrowserPipeServerComponent();
  components.statistics = std::make_unique<RuntimeStatistics>();
  components.ipMetadataResolver = MakeIpMetadataResolverComponent();
  components.appMetadataResolver = MakeAppMetadataResolverComponent();
  components.routerWatch = MakeRouterWatchComponent();
  components.discardWorkers = MakeDiscardWorkersComponent();
  components.discovery = MakeDiscoveryComponent();
  return components;
}

}  // namespace quill
