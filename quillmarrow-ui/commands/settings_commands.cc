// Service settings, address-name settings, discovery settings and the router
// watch.
#include "commands/body_writer.h"
#include "commands/command_families.h"
#include "commands/native_checks.h"
#include "commands/service_calls.h"

namespace quill::ui_lib::commands {
namespace {

using enum ArgType;

CommandOutcome get_browser_connector_enabled(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "settings.get_browser_connector_enabled", kEmptyBody);
}

// Reads the chart setting without "enabled", writes it with one.
CommandOutcome connection_chart_settings(ServiceRequests& service, const CommandArgs& args) {
  const std::optional<bool> enabled = args.optional_boolean("enabled");
  if (!enabled) return json_request(service, "realtime.get_chart_settings", kEmptyBody);
  return json_request(service, "realtime.set_chart_settings", BodyWriter().boolean("enabled", *enabled).finish());
}

CommandOutcome set_dns_metadata_settings(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "settings.set_dns_metadata",
                      BodyWriter()
                          .boolean("dnsCachePollingEnabled", args.boolean("dnsCachePollingEnabled"))
                          .boolean("reverseDnsEnabled", args.boolean("reverseDnsEnabled"))
                          .finish());
}

CommandOutcome get_statistics_settings(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "settings.get_statistics", kEmptyBody);
}

CommandOutcome set_statistics_settings(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "settings.set_statistics",
                      BodyWriter().boolean("connectionHistoryEnabled", args.boolean("enabled")).finish());
}

CommandOutcome set_discard_storage(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "settings.set_discard_storage", args.text("requestJson"));
}

CommandOutcome get_discard_storage(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "settings.get_discard_storage", kEmptyBody);
}

CommandOutcome get_dns_metadata(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "dns.query_ip_metadata", args.text("requestJson"));
}

CommandOutcome get_dns_metadata_summary(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "dns.get_ip_metadata_summary", kEmptyBody);
}

CommandOutcome get_dns_metadata_settings(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "settings.get_dns_metadata", kEmptyBody);
}

CommandOutcome set_browser_connector_enabled(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "settings.set_browser_connector_enabled",
                      BodyWriter().boolean("browserConnectorEnabled", args.boolean("enabled")).finish());
}

CommandOutcome get_passive_discovery(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "settings.get_passive_discovery", kEmptyBody);
}

CommandOutcome set_passive_discovery(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "settings.set_passive_discovery",
                      BodyWriter().boolean("passiveDiscoveryEnabled", args.boolean("enabled")).finish());
}

CommandOutcome get_security_detection(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "settings.get_security_detection", kEmptyBody);
}

CommandOutcome set_security_detection(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "settings.set_security_detection", args.text("requestJson"));
}

// The one generic command: a fixed list of operations, each a method of its
// own, and a bounded request.
CommandOutcome router_request(ServiceRequests& service, const CommandArgs& args) {
  const std::string& operation = args.text("operation");
  const std::string& request = args.text("requestJson");
  if (!is_router_request(operation, request)) return CommandOutcome::Failure(kInvalidRouterRequest);
  return json_request(service, "router." + operation, request);
}

}  // namespace

void add_settings_commands(Entries& entries) {
  constexpr OutcomeKind kJson = OutcomeKind::ServiceJson;
  entries.insert(entries.end(), {
      {"get_browser_connector_enabled", {}, kJson, get_browser_connector_enabled},
      {"connection_chart_settings", {{"enabled", OptionalBoolean}}, kJson, connection_chart_settings},
      {"set_dns_metadata_settings", {{"dnsCachePollingEnabled", Boolean}, {"reverseDnsEnabled", Boolean}}, kJson,
       set_dns_metadata_settings},
      {"get_statistics_settings", {}, kJson, get_statistics_settings},
      {"set_statistics_settings", {{"enabled", Boolean}}, kJson, set_statistics_settings},
      {"set_discard_storage", {{"requestJson", Text}}, kJson, set_discard_storage},
      {"get_discard_storage", {}, kJson, get_discard_storage},
      {"get_dns_metadata", {{"requestJson", Text}}, kJson, get_dns_metadata},
      {"get_dns_metadata_summary", {}, kJson, get_dns_metadata_summary},
      {"get_dns_metadata_settings", {}, kJson, get_dns_metadata_settings},
      {"set_browser_connector_enabled", {{"enabled", Boolean}}, kJson, set_browser_connector_enabled},
      {"get_passive_discovery", {}, kJson, get_passive_discovery},
      {"set_passive_discovery", {{"enabled", Boolean}}, kJson, set_passive_discovery},
      {"get_security_detection", {}, kJson, get_security_detection},
      {"set_security_detection", {{"requestJson", Text}}, kJson, set_security_detection},
      {"router_request", {{"operation", Text}, {"requestJson", Text}}, kJson, router_request},
  });
}

}  // namespace quill::ui_lib::commands
