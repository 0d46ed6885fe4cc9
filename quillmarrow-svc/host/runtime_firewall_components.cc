#include "host/runtime_firewall_components.h"

#include <memory>

#include "host/firewall_intake.h"
#include "host/runtime_firewall.h"
#include "host/runtime_firewall_rules.h"
#include "host/temporary_grants.h"

namespace quill {
namespace {

class WfpManagerSlot final : public WfpEngineComponent {
 public:
  explicit WfpManagerSlot(std::shared_ptr<RuntimeFirewall> firewall) : firewall_(std::move(firewall)) {}
  void Open(const std::vector<FirewallRule>& rules, bool appFirewallEnabled,
            bool emergencyTrafficStopEnabled) override {
    firewall_->manager.Open(rules, appFirewallEnabled, emergencyTrafficStopEnabled);
  }
  void Close() override { firewall_->manager.Close(); }

 private:
  std::shared_ptr<RuntimeFirewall> firewall_;
};

class FilterCatalogSlot final : public FilterCatalogComponent {
 public:
  explicit FilterCatalogSlot(std::shared_ptr<RuntimeFirewall> firewall) : firewall_(std::move(firewall)) {}
  void Start(AppDb& database, BatchStored batchStored) override {
    const std::uint32_t epoch = database.AdvanceFilterCatalogEpoch();
    firewall_->catalog.Start(epoch, [&database, batchStored](const std::vector<FilterSnapshot>& snapshots) {
      database.SaveFilterSnapshots(snapshots);
      bool anyResolved = false;
      for (const FilterSnapshot& snapshot : snapshots) anyResolved = anyResolved || snapshot.resolved;
      if (batchStored) batchStored(anyResolved);
    });
  }
  void Stop() override { firewall_->catalog.Stop(); }

 private:
  std::shared_ptr<RuntimeFirewall> firewall_;
};

class FirewallRulesSlot final : public FirewallRulesComponent {
 public:
  explicit FirewallRulesSlot(std::shared_ptr<RuntimeFirewall> firewall) : firewall_(std::move(firewall)) {}
  void LoadRuntimeFilterAttributions(AppDb& database, std::int64_t now) override {
    quill::LoadRuntimeFilterAttributions(*firewall_, database, now);
  }
  std::vector<FirewallRule> CollectRuntimeFirewallRules(AppDb& database) override {
    return quill::CollectRuntimeFirewallRules(database);
  }
  void PublishRuntimeFilterAttributions(AppDb& database) override {
    quill::PublishRuntimeFilterAttributions(*firewall_, database);
  }
  void RetireActiveRuntimeFilterAttributions(AppDb& database, std::int64_t now) override {
    database.RetireActiveRuntimeFilterAttributions(now);
  }

 private:
  std::shared_ptr<RuntimeFirewall> firewall_;
};

class TemporaryGrantsSlot final : public TemporaryGrantsComponent {
 public:
  explicit TemporaryGrantsSlot(std::shared_ptr<RuntimeFirewall> firewall) : firewall_(std::move(firewall)) {}
  void TemporaryGrantLoop(ServiceRuntime& runtime) override { quill::TemporaryGrantLoop(*firewall_, runtime); }

 private:
  std::shared_ptr<RuntimeFirewall> firewall_;
};

class FirewallControlSlot final : public FirewallControlComponent {
 public:
  explicit FirewallControlSlot(std::shared_ptr<RuntimeFirewall> firewall) : firewall_(std::move(firewall)) {}
  void ProcessAppFwRequests(ServiceRuntime& runtime) override {
    FirewallControl control{*firewall_, runtime};
    quill::ProcessAppFwRequests(control, loggedRequestIds_);
  }
  RuntimeFirewall* Firewall() override { return firewall_.get(); }

 private:
  std::shared_ptr<RuntimeFirewall> firewall_;
  LoggedRequestIds loggedRequestIds_;  // the notification thread's
};

}  // namespace

std::shared_ptr<RuntimeFirewall> AddFirewallComponents(RuntimeComponents& components,
                                                       platform::FilteringEngineApi& engine) {
  auto firewall = std::make_shared<RuntimeFirewall>(engine);
  components.wfpManager = std::make_unique<WfpManagerSlot>(firewall);
  components.filterCatalog = std::make_unique<FilterCatalogSlot>(firewall);
  components.firewallRules = std::make_unique<FirewallRulesSlot>(firewall);
  components.temporaryGrants = std::make_unique<TemporaryGrantsSlot>(firewall);
  components.firewallControl = std::make_unique<FirewallControlSlot>(firewall);
  return firewall;
}

}  // namespace quill
