// "discards.list": the matching events or groups of a window with the
// names and devices of their remote addresses.
#include <fmt/format.h>

#include <iterator>

#include "database/app_db.h"
#include "host/service_runtime.h"
#include "requests/discard_event_json.h"
#include "requests/discard_list_query.h"
#include "requests/discard_requests.h"

namespace quill {

namespace {

template <typename Items, typename EventOf>
DiscardAddressLookups LookUpAddressesOf(AppDb& database, const Items& items, EventOf eventOf) {
  std::vector<IpAddressKey> all;
  std::vector<IpAddressKey> local;
  for (const auto& item : items) CollectDiscardRemoteAddresses(eventOf(item), all, local);
  return LookUpDiscardAddresses(database, all, local);
}

std::string EventList(AppDb& database, const DiscardQuery& query) {
  const std::vector<DiscardEventRecord> events = database.ListDiscardEvents(query);
  const std::int64_t matched = database.CountDiscardEvents(query);
  const DiscardAddressLookups lookups =
      LookUpAddressesOf(database, events, [](const DiscardEventRecord& e) -> const DiscardEventRecord& { return e; });
  const std::shared_ptr<const std::vector<NoisePattern>> patterns = database.NoisePatternSnapshot();
  std::string items;
  for (const DiscardEventRecord& event : events) {
    if (!items.empty()) items += ',';
    items += DiscardEventToJson(event, BuildDiscardEventContext(event, lookups), *patterns);
  }
  return fmt::format("{{\"events\":[{}],\"matchedCount\":{}}}", items, matched);
}

std::string GroupList(AppDb& database, const DiscardQuery& query) {
  const std::vector<DiscardGroupRecord> groups = database.ListDiscardGroups(query);
  const std::int64_t matched = database.CountDiscardGroups(query);
  const DiscardAddressLookups lookups = LookUpAddressesOf(
      database, groups, [](const DiscardGroupRecord& g) -> const DiscardEventRecord& { return g.newest; });
  const std::shared_ptr<const std::vector<NoisePattern>> patterns = database.NoisePatternSnapshot();
  std::string items;
  for (const DiscardGroupRecord& group : groups) {
    if (!items.empty()) items += ',';
    fmt::format_to(std::back_inserter(items),
                   "{{\"event\":{},\"eventCount\":{},\"packets\":{},\"firstSeen\":{},\"lastSeen\":{}}}",
                   DiscardEventToJson(group.newest, BuildDiscardEventContext(group.newest, lookups), *patterns),
                   group.eventCount, group.packets, group.firstSeen, group.lastSeen);
  }
  return fmt::format("{{\"groups\":[{}],\"matchedCount\":{}}}", items, matched);
}

}  // namespace

std::string HandleDiscardsList(ServiceRuntime& runtime, std::string_view json) {
  const DiscardListRequest request = ReadDiscardListRequest(json);
  AppDb& database = runtime.Database();
  return request.grouped ? GroupList(database, request.query) : EventList(database, request.query);
}

}  // namespace quill
