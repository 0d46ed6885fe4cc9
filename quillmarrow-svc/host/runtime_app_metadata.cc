#include "host/runtime_app_metadata.h"

#include <mutex>

#include "appinfo/app_metadata_resolver.h"
#include "host/service_runtime.h"

namespace quill {
namespace {

// The resolver exists from Start (it needs the open database) to the
// runtime's end; before Start every request finds nothing.
class RuntimeAppMetadataResolver final : public AppMetadataResolverComponent {
 public:
  void SetChangedCallback(ChangedCallback callback) override { callback_ = std::move(callback); }
  void Start(AppDb& database) override {
    if (!resolver_) {
      resolver_ = std::make_unique<AppMetadataResolver>(database);
      resolver_->SetChangedCallback(callback_);
    }
    resolver_->Start();
  }
  void Wake() override {
    if (resolver_) resolver_->Wake();
  }
  void QueueAppIds(const std::vector<std::int64_t>& appIds) override {
    if (resolver_) resolver_->QueueAppIds(appIds);
  }
  void Stop() override {
    if (resolver_) resolver_->Stop();
  }
  std::optional<AppMetadataRecord> RefreshApp(std::int64_t appId, bool verifySignature) override {
    return resolver_ ? resolver_->RefreshApp(appId, verifySignature) : std::nullopt;
  }
  std::vector<std::int64_t> RefreshMetadata() override {
    return resolver_ ? resolver_->RefreshMetadata(false) : std::vector<std::int64_t>{};
  }
  std::string GetIconDataUrl(std::string_view token, std::int32_t size) override {
    return resolver_ ? resolver_->GetIconDataUrl(token, size) : std::string();
  }

 private:
  ChangedCallback callback_;
  std::unique_ptr<AppMetadataResolver> resolver_;
};

}  // namespace

std::unique_ptr<AppMetadataResolverComponent> MakeAppMetadataResolverComponent() {
  return std::make_unique<RuntimeAppMetadataResolver>();
}

std::vector<std::int64_t> ServiceRuntime::RefreshAllAppMetadata() {
  if (!components_.appMetadataResolver) return {};
  return components_.appMetadataResolver->RefreshMetadata();
}

std::string ServiceRuntime::AppIconDataUrl(std::string_view token, std::int32_t size) {
  if (!components_.appMetadataResolver) return {};
  return components_.appMetadataResolver->GetIconDataUrl(token, size);
}

}  // namespace quill
