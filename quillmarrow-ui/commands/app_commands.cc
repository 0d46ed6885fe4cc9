// Applications: lists, details, metadata refreshes, icons, the per-app
// firewall policy, and the user names behind their traffic.
#include "commands/body_writer.h"
#include "commands/command_families.h"
#include "commands/native_checks.h"
#include "commands/service_calls.h"

namespace quill::ui_lib::commands {
namespace {

using enum ArgType;

constexpr std::uint32_t kDefaultAppsListLimit = 5000;
constexpr std::uint32_t kDefaultIconSize = 32;

CommandOutcome get_new_apps(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "apps.get_new", kEmptyBody);
}

CommandOutcome get_apps_list(ServiceRequests& service, const CommandArgs& args) {
  const std::uint32_t limit = args.optional_uint32("limit").value_or(kDefaultAppsListLimit);
  return json_request(service, "apps.list", BodyWriter().unsigned_integer("limit", limit).finish());
}

CommandOutcome get_app_detail(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "apps.get_detail", BodyWriter().unsigned_integer("appId", args.uint64("appId")).finish());
}

CommandOutcome refresh_app_metadata(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "apps.refresh_metadata", kEmptyBody);
}

CommandOutcome refresh_one_app(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "apps.refresh_one",
                      BodyWriter()
                          .unsigned_integer("appId", args.uint64("appId"))
                          .boolean("includeSignature", args.optional_boolean("includeSignature").value_or(true))
                          .finish());
}

// No check: an empty list goes out as [].
CommandOutcome acknowledge_apps(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "apps.acknowledge", BodyWriter().unsigned_list("appIds", args.uint64_list("appIds")).finish());
}

// The reply is the data URL itself, not JSON.
CommandOutcome get_app_icon_data_url(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "apps.get_icon",
                      BodyWriter()
                          .text("iconToken", args.text("iconToken"))
                          .unsigned_integer("size", args.optional_uint32("size").value_or(kDefaultIconSize))
                          .finish());
}

// The two actions go out unchecked; the service refuses what it does not know.
CommandOutcome set_app_firewall_policy(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "apps.set_firewall_policy",
                      BodyWriter()
                          .unsigned_integer("appId", args.uint64("appId"))
                          .text("incoming", args.text("incoming"))
                          .text("outgoing", args.text("outgoing"))
                          .finish());
}

CommandOutcome remove_deleted_apps(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "apps.remove_deleted",
                      BodyWriter().unsigned_list("appIds", args.uint64_list("appIds")).finish());
}

CommandOutcome get_realtime_metadata(ServiceRequests& service, const CommandArgs& args) {
  const std::vector<std::uint64_t>& appIds = args.uint64_list("appIds");
  if (!is_app_metadata_selection(appIds)) return CommandOutcome::Failure(kInvalidAppMetadataSelection);
  return json_request(service, "apps.get_many", BodyWriter().unsigned_list("appIds", appIds).finish());
}

CommandOutcome refresh_user_names(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "users.refresh_names", kEmptyBody);
}

}  // namespace

void add_app_commands(Entries& entries) {
  constexpr OutcomeKind kJson = OutcomeKind::ServiceJson;
  entries.insert(entries.end(), {
      {"get_new_apps", {}, kJson, get_new_apps},
      {"get_apps_list", {{"limit", OptionalUInt32}}, kJson, get_apps_list},
      {"get_app_detail", {{"appId", UInt64}}, kJson, get_app_detail},
      {"refresh_app_metadata", {}, kJson, refresh_app_metadata},
      {"refresh_one_app", {{"appId", UInt64}, {"includeSignature", OptionalBoolean}}, kJson, refresh_one_app},
      {"acknowledge_apps", {{"appIds", UInt64List}}, kJson, acknowledge_apps},
      {"get_app_icon_data_url", {{"iconToken", Text}, {"size", OptionalUInt32}}, kJson, get_app_icon_data_url},
      {"set_app_firewall_policy", {{"appId", UInt64}, {"incoming", Text}, {"outgoing", Text}}, kJson,
       set_app_firewall_policy},
      {"remove_deleted_apps", {{"appIds", UInt64List}}, kJson, remove_deleted_apps},
      {"get_realtime_metadata", {{"appIds", UInt64List}}, kJson, get_realtime_metadata},
      {"refresh_user_names", {}, kJson, refresh_user_names},
  });
}

}  // namespace quill::ui_lib::commands
