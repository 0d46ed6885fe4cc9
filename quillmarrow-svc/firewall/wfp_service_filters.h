// Installation and removal of the service's fixed filters on the ask
// layers: the ask callout objects with their ask filters and loopback
// permits, the emergency stop filters, the removal of everything the
// application firewall installed, and the clean-up of the persistent rule
// filters that earlier versions left behind. Each call works in the session
// it is given; the caller owns the transaction. Failures throw HresultError.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <vector>

#include "firewall/wfp_service_objects.h"
#include "platform/filtering_engine_api.h"

namespace quill {

using PauseFunction = std::function<void(std::chrono::milliseconds)>;

// How often an ask filter addition may meet FWP_E_WRONG_SESSION (a callout
// object of a session that is going away) before the service gives up, and
// the pause after each such answer.
inline constexpr int kWrongSessionAttempts = 20;
inline constexpr std::chrono::milliseconds kWrongSessionPause{250};

// For each row: the callout object, the ask filter and the loopback permit.
// Objects that exist already count as added.
void AddAskFilters(platform::FilteringEngineApi& engine, platform::WfpHandle session, const PauseFunction& pause);

// The four emergency stop filters; their ids in row order.
std::array<std::uint64_t, kAskLayerCount> AddEmergencyFilters(platform::FilteringEngineApi& engine,
                                                              platform::WfpHandle session);

// Deletes the ask filters, loopback permits and rule filters of the
// service's sublayer on the four layers; returns the ids of the rule
// filters among them.
std::vector<std::uint64_t> RemoveAppFirewallFilters(platform::FilteringEngineApi& engine, platform::WfpHandle session);

// Deletes the persistent rule filters of earlier versions (the service's
// provider and sublayer, the persistent flag and their exact description).
void RemoveLegacyPersistentRules(platform::FilteringEngineApi& engine, platform::WfpHandle persistentSession);

}  // namespace quill
