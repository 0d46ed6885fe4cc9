#include "host/runtime_ip_metadata.h"

#include <mutex>
#include <optional>

#include "address_metadata/ip_metadata_resolver.h"

namespace quill {
namespace {

// The database is known only at the start, so the resolver is made then;
// settings applied before it are kept for it.
class RuntimeIpMetadataResolver final : public IpMetadataResolverComponent {
 public:
  void ApplyConfig(const ServiceConfig& config) override {
    std::lock_guard lock(mutex_);
    config_ = config;
    if (resolver_) resolver_->ApplyConfig(config);
  }
  void Start(AppDb& database) override {
    std::lock_guard lock(mutex_);
    if (resolver_) return;
    store_ = std::make_unique<AppDbIpMetadataStore>(database);
    resolver_ = std::make_unique<IpMetadataResolver>(*store_);
    if (config_) resolver_->ApplyConfig(*config_);
    resolver_->Start();
  }
  void Stop() override {
    IpMetadataResolver* resolver = nullptr;
    {
      std::lock_guard lock(mutex_);
      resolver = resolver_.get();
    }
    if (resolver) resolver->Stop();
  }
  void EnqueueReverseLookups(const std::vector<IpAddressKey>& keys) override {
    std::lock_guard lock(mutex_);
    if (resolver_) resolver_->EnqueueReverseLookups(keys);
  }

 private:
  std::mutex mutex_;
  std::optional<ServiceConfig> config_;                // mutex_
  std::unique_ptr<AppDbIpMetadataStore> store_;        // mutex_; set once
  std::unique_ptr<IpMetadataResolver> resolver_;       // mutex_; set once, after store_
};

}  // namespace

std::unique_ptr<IpMetadataResolverComponent> MakeIpMetadataResolverComponent() {
  return std::make_unique<RuntimeIpMetadataResolver>();
}

}  // namespace quill
