#include "platform/machine_trust_store.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace quill::platform {

namespace {

namespace fs = std::filesystem;

std::string MachineTrustFolder() {
  const char* root = std::getenv("QUILL_ROOT");
  if (root == nullptr || *root == '\0') return {};
  return std::string(root) + "/trust";
}

}  // namespace

MachineTrustStore& MachineTrustStore::Process() {
  static MachineTrustStore store(HostRealTimeNs);
  return store;
}

MachineTrustStore::MachineTrustStore(VerifiedContentCache::Clock now) : now_(std::move(now)) {}

// The folders themselves too: a file added or removed changes theirs.
std::vector<MachineTrustStore::Stamp> MachineTrustStore::StampsOf(const std::string& folder) {
  std::vector<Stamp> stamps;
  for (const char* part : {"roots", "crl"}) {
    const fs::path sub = fs::path(folder) / part;
    if (const auto identity = FileIdentityOfPath(sub.string())) stamps.push_back({sub.string(), *identity});
    std::error_code error;
    for (fs::directory_iterator it(sub, error), end; !error && it != end; it.increment(error)) {
      if (it->path().extension() != ".pem") continue;
      if (const auto identity = FileIdentityOfPath(it->path().string())) {
        stamps.push_back({it->path().string(), *identity});
      }
    }
  }
  std::sort(stamps.begin(), stamps.end(), [](const Stamp& a, const Stamp& b) { return a.name < b.name; });
  return stamps;
}

bool MachineTrustStore::Settled(const std::vector<Stamp>& stamps) const {
  const std::int64_t settledBefore = now_() - VerifiedContentCache::kSettleNs;
  return std::all_of(stamps.begin(), stamps.end(), [&](const Stamp& stamp) {
    return stamp.identity.modifiedNs < settledBefore && stamp.identity.changedNs < settledBefore;
  });
}

std::shared_ptr<const TrustStore> MachineTrustStore::Current() {
  const std::string folder = MachineTrustFolder();
  if (folder.empty()) return std::make_shared<const TrustStore>(TrustStore::Empty());
  // Taken before the read: a change during it differs from them next time.
  std::vector<Stamp> stamps = StampsOf(folder);
  {
    std::lock_guard lock(mutex_);
    if (store_ != nullptr && folder == folder_ && stamps == stamps_) return store_;
  }
  auto store = std::make_shared<const TrustStore>(TrustStore::Load(folder));
  const bool keep = Settled(stamps);
  std::lock_guard lock(mutex_);
  folder_ = folder;
  stamps_ = std::move(stamps);
  store_ = keep ? store : nullptr;
  return store;
}

}  // namespace quill::platform
