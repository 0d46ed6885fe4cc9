// The firewall's approval settings, pending requests and their answers,
// temporary grants and the emergency stop. No value is checked here: the
// service refuses what it does not accept.
#include "commands/body_writer.h"
#include "commands/command_families.h"
#include "commands/service_calls.h"

namespace quill::ui_lib::commands {
namespace {

using enum ArgType;

CommandOutcome get_firewall_approvals(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "settings.get_firewall_approvals", kEmptyBody);
}

CommandOutcome set_firewall_approvals(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "settings.set_firewall_approvals",
                      BodyWriter()
                          .boolean("enabled", args.boolean("enabled"))
                          .text("signedPolicy", args.text("signedPolicy"))
                          .boolean("autoAllowWhenClientClosed", args.boolean("autoAllowWhenClientClosed"))
                          .text("defaultAllowDuration", args.text("defaultAllowDuration"))
                          .finish());
}

CommandOutcome get_emergency_stop(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "firewall.get_emergency_stop", kEmptyBody);
}

CommandOutcome set_emergency_stop(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "firewall.set_emergency_stop",
                      BodyWriter().boolean("enabled", args.boolean("enabled")).finish());
}

CommandOutcome list_pending_firewall_requests(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "firewall.list_pending_requests", kEmptyBody);
}

// A missing duration is a lasting decision: the empty text.
CommandOutcome resolve_firewall_request(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "firewall.resolve_request",
                      BodyWriter()
                          .integer("appIdentityId", args.int64("appIdentityId"))
                          .text("action", args.text("action"))
                          .text("duration", args.optional_text("duration").value_or(""))
                          .finish());
}

CommandOutcome resolve_firewall_requests(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "firewall.resolve_requests",
                      BodyWriter()
                          .integer_list("appIdentityIds", args.int64_list("appIdentityIds"))
                          .text("action", args.text("action"))
                          .text("duration", args.optional_text("duration").value_or(""))
                          .finish());
}

// An empty duration ends the grant.
CommandOutcome set_temporary_firewall_grant(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "firewall.set_temporary_grant",
                      BodyWriter()
                          .integer("appIdentityId", args.int64("appIdentityId"))
                          .text("duration", args.text("duration"))
                          .finish());
}

}  // namespace

void add_firewall_commands(Entries& entries) {
  constexpr OutcomeKind kJson = OutcomeKind::ServiceJson;
  entries.insert(entries.end(), {
      {"get_firewall_approvals", {}, kJson, get_firewall_approvals},
      {"set_firewall_approvals",
       {{"enabled", Boolean}, {"signedPolicy", Text}, {"autoAllowWhenClientClosed", Boolean},
        {"defaultAllowDuration", Text}},
       kJson, set_firewall_approvals},
      {"get_emergency_stop", {}, kJson, get_emergency_stop},
      {"set_emergency_stop", {{"enabled", Boolean}}, kJson, set_emergency_stop},
      {"list_pending_firewall_requests", {}, kJson, list_pending_firewall_requests},
      {"resolve_firewall_request", {{"appIdentityId", Int64}, {"action", Text}, {"duration", OptionalText}}, kJson,
       resolve_firewall_request},
      {"resolve_firewall_requests",
       {{"appIdentityIds", Int64List}, {"action", Text}, {"duration", OptionalText}}, kJson,
       resolve_firewall_requests},
      {"set_temporary_firewall_grant", {{"appIdentityId", Int64}, {"duration", Text}}, kJson,
       set_temporary_firewall_grant},
  });
}

}  // namespace quill::ui_lib::commands
