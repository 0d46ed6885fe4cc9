// Describes one engine filter as a FilterSnapshot: its keys, action, state
// and owner, with the display names of its provider and sublayer.
//
// Provider and sublayer names are cached for 300 seconds (at most 1024 of
// each) so that many filters of one provider cost one engine call. The
// caches belong to one thread (the catalog's worker): only calls with
// CacheUse::Yes touch them, and those come from that thread alone. Calls
// with CacheUse::No may come from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "database/filter_snapshot.h"
#include "platform/filtering_engine_api.h"

namespace quill {

enum class CacheUse { Yes, No };

inline constexpr std::size_t kNameCacheLimit = 1024;
inline constexpr std::chrono::seconds kNameCacheLifetime{300};

// Answers that mean the engine session is gone (invalid handle, RPC server
// unavailable, RPC call failed, session aborted), bare or as HRESULTs.
bool IsBrokenSessionAnswer(std::uint32_t answer);

class FilterDescriber {
 public:
  // `engine` must outlive the describer.
  explicit FilterDescriber(platform::FilteringEngineApi& engine) : engine_(engine) {}
  FilterDescriber(const FilterDescriber&) = delete;
  FilterDescriber& operator=(const FilterDescriber&) = delete;

  // Asks the engine for the filter (counted in Lookups). When the engine
  // cannot give it: the defaults with the filter id, status "notFound" for
  // FWP_E_FILTER_NOT_FOUND and "unavailable" for anything else, and the
  // engine's answer as errorCode.
  FilterSnapshot Describe(platform::WfpHandle session, std::uint64_t filterId, CacheUse caches);
  // The snapshot of a filter the engine gave (resolved, with names).
  FilterSnapshot Build(platform::WfpHandle session, const platform::WfpFilter& filter, CacheUse caches);

  // Filters asked of the engine so far.
  std::uint64_t Lookups() const { return lookups_.load(); }

 private:
  struct CachedName {
    std::string name;
    bool isWindowsFirewall = false;  // providers only
    std::chrono::steady_clock::time_point expiry;
  };
  using NameCache = std::unordered_map<std::string, CachedName>;

  // The provider's name and whether its service is Windows Firewall; an
  // empty name when the engine does not know it.
  CachedName ProviderName(platform::WfpHandle session, const platform::Guid& key, const std::string& keyText,
                          CacheUse caches);
  CachedName SublayerName(platform::WfpHandle session, const platform::Guid& key, const std::string& keyText,
                          CacheUse caches);
  static const CachedName* FindFresh(const NameCache& cache, const std::string& keyText);
  static void Remember(NameCache& cache, const std::string& keyText, CachedName name);

  platform::FilteringEngineApi& engine_;
  std::atomic<std::uint64_t> lookups_{0};
  NameCache providers_;  // worker thread only
  NameCache sublayers_;  // worker thread only
};

}  // namespace quill
