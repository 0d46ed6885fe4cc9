// The local-device inventory: lists, details, the try-hard sweep, compose
// and prune. The service clamps the list limits and runs the discovery.
#include "commands/body_writer.h"
#include "commands/command_families.h"
#include "commands/native_checks.h"
#include "commands/service_calls.h"

namespace quill::ui_lib::commands {
namespace {

using enum ArgType;

constexpr std::uint32_t kDefaultDeviceListLimit = 500;
constexpr std::uint32_t kDefaultEndpointListLimit = 256;

CommandOutcome get_local_device_summary(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "local_devices.get_summary", kEmptyBody);
}

CommandOutcome get_local_device_detail(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "local_devices.get_detail", BodyWriter().integer("id", args.int64("id")).finish());
}

CommandOutcome list_local_devices(ServiceRequests& service, const CommandArgs& args) {
  const std::uint32_t limit = args.optional_uint32("limit").value_or(kDefaultDeviceListLimit);
  return json_request(service, "local_devices.list", BodyWriter().unsigned_integer("limit", limit).finish());
}

CommandOutcome list_recent_endpoints(ServiceRequests& service, const CommandArgs& args) {
  const std::uint32_t limit = args.optional_uint32("limit").value_or(kDefaultEndpointListLimit);
  return json_request(service, "local_devices.list_recent_endpoints",
                      BodyWriter().unsigned_integer("limit", limit).finish());
}

// The service reads "force" as a number (non-zero forces) and "active" as a
// boolean, so the two travel in different forms.
CommandOutcome compose_local_devices(ServiceRequests& service, const CommandArgs& args) {
  const bool force = args.optional_boolean("force").value_or(false);
  return json_request(service, "local_devices.compose",
                      BodyWriter()
                          .unsigned_integer("force", force ? 1 : 0)
                          .boolean("active", args.optional_boolean("active").value_or(false))
                          .finish());
}

// The client gives this one method 300 seconds instead of 30.
CommandOutcome prune_local_devices(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "local_devices.prune", kEmptyBody);
}

// Success is a plain sentence, not JSON.
CommandOutcome try_hard_local_device_discovery(ServiceRequests& service, const CommandArgs& args) {
  Result<std::string, std::string> body =
      try_hard_discovery_body(args.optional_uint32("maxHosts"), args.optional_uint32("timeoutMs"),
                              args.optional_text("startAddress"), args.optional_text("endAddress"));
  if (!body.ok()) return CommandOutcome::Failure(std::move(body.error()));
  return json_request(service, "local_devices.try_hard_discovery", body.value());
}

}  // namespace

void add_device_commands(Entries& entries) {
  constexpr OutcomeKind kJson = OutcomeKind::ServiceJson;
  entries.insert(entries.end(), {
      {"get_local_device_summary", {}, kJson, get_local_device_summary},
      {"get_local_device_detail", {{"id", Int64}}, kJson, get_local_device_detail},
      {"list_local_devices", {{"limit", OptionalUInt32}}, kJson, list_local_devices},
      {"list_recent_endpoints", {{"limit", OptionalUInt32}}, kJson, list_recent_endpoints},
      {"compose_local_devices", {{"force", OptionalBoolean}, {"active", OptionalBoolean}}, kJson,
       compose_local_devices},
      {"prune_local_devices", {}, kJson, prune_local_devices},
      {"try_hard_local_device_discovery",
       {{"maxHosts", OptionalUInt32}, {"timeoutMs", OptionalUInt32}, {"startAddress", OptionalText},
        {"endAddress", OptionalText}},
       kJson, try_hard_local_device_discovery},
  });
}

}  // namespace quill::ui_lib::commands
