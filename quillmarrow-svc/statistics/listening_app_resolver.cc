#include "statistics/listening_app_resolver.h"

#include <optional>
#include <vector>

#include "platform/text.h"

namespace quill {
namespace {

using Candidates = std::vector<const DriverAppIdentity*>;

bool HasImage(const DriverAppIdentity& app, std::u16string_view path) {
  return platform::EqualsOrdinalIgnoreCase(app.dosPath, path) ||
         platform::EqualsOrdinalIgnoreCase(app.devicePath, path);
}

bool RunsIn(const DriverAppIdentity& app, std::uint32_t processId,
            const std::unordered_multimap<std::uint32_t, std::uint32_t>& appsOfProcess) {
  const auto [begin, end] = appsOfProcess.equal_range(processId);
  for (auto it = begin; it != end; ++it) {
    if (it->second == app.appId) return true;
  }
  return false;
}

ResolvedAppIds IdsOf(const DriverAppIdentity& app) { return {app.appDbId, app.appIdentityDbId}; }

// The one candidate whose identity is the service account `serviceName`;
// two of different applications are as good as none.
std::optional<ResolvedAppIds> ServiceCandidate(const Candidates& candidates, std::u16string_view serviceName,
                                               SocketOwnerLookup& lookup) {
  const DriverAppIdentity* found = nullptr;
  for (const DriverAppIdentity* app : candidates) {
    const std::optional<std::u16string> account = lookup.ServiceAccountName(app->identitySid);
    if (!account || !platform::EqualsOrdinalIgnoreCase(*account, serviceName)) continue;
    if (found != nullptr && found->appId != app->appId) return std::nullopt;
    found = app;
  }
  if (found == nullptr) return std::nullopt;
  return IdsOf(*found);
}

}  // namespace

ResolvedAppIds ResolveListeningApp(std::uint32_t processId, std::u16string_view modulePath,
                                   std::u16string_view moduleName,
                                   const std::unordered_multimap<std::uint32_t, std::uint32_t>& appsOfProcess,
                                   std::span<const DriverAppIdentity> known, SocketOwnerLookup& lookup) {
  Candidates inProcess;
  Candidates byImage;
  for (const DriverAppIdentity& app : known) {
    const bool image = !modulePath.empty() && HasImage(app, modulePath);
    if (RunsIn(app, processId, appsOfProcess) && (modulePath.empty() || image)) inProcess.push_back(&app);
    if (image) byImage.push_back(&app);
  }
  if (inProcess.size() == 1) return IdsOf(*inProcess.front());
  if (const auto service = ServiceCandidate(inProcess, moduleName, lookup)) return *service;
  if (const auto service = ServiceCandidate(byImage, moduleName, lookup)) return *service;
  if (byImage.size() == 1 && !lookup.ServiceAccountName(byImage.front()->identitySid)) {
    return IdsOf(*byImage.front());
  }
  return {};
}

}  // namespace quill
