// For the platform's own use: the machine's trust store ($QUILL_ROOT/trust,
// layout in platform/code_signature.h), read once and kept while its files
// stay as they were, so that a signature check does not read and parse every
// root and revocation list again. Each call takes the identities
// (platform/verified_content_cache.h) of the store's two folders and of every
// .pem file in them; a file changed, added or removed, or another
// QUILL_ROOT, reads the store again. A store with a file or folder changed
// less than VerifiedContentCache::kSettleNs before the read is not kept: a
// change within the host's timestamp granularity might leave its times as
// they were. Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/trust_store.h"
#include "platform/verified_content_cache.h"

namespace quill::platform {

class MachineTrustStore {
 public:
  // The one VerifyTrust uses, on the host's real clock.
  static MachineTrustStore& Process();

  explicit MachineTrustStore(VerifiedContentCache::Clock now);
  MachineTrustStore(const MachineTrustStore&) = delete;
  MachineTrustStore& operator=(const MachineTrustStore&) = delete;

  // The store as its files are now; empty without QUILL_ROOT. Never null.
  std::shared_ptr<const TrustStore> Current();

 private:
  struct Stamp {
    std::string name;
    FileIdentity identity;
    bool operator==(const Stamp&) const = default;
  };
  static std::vector<Stamp> StampsOf(const std::string& folder);
  bool Settled(const std::vector<Stamp>& stamps) const;

  const VerifiedContentCache::Clock now_;
  std::mutex mutex_;
  std::string folder_;                       // mutex_
  std::vector<Stamp> stamps_;                // mutex_
  std::shared_ptr<const TrustStore> store_;  // mutex_; null when none is kept
};

}  // namespace quill::platform
