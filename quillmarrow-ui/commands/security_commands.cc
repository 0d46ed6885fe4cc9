// Security events and the security overview, blocked activity (discards) and
// background (noise) patterns.
#include "commands/body_writer.h"
#include "commands/command_families.h"
#include "commands/service_calls.h"

namespace quill::ui_lib::commands {
namespace {

using enum ArgType;

CommandOutcome get_security_overview(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "overview.get_security_snapshot", kEmptyBody);
}

// Sends "{}", so the service's default infoLimit applies.
CommandOutcome list_security_events(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "security.list_events", kEmptyBody);
}

CommandOutcome set_security_events_muted(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "security.set_muted",
                      BodyWriter().integer_list("ids", args.int64_list("ids")).boolean("muted", args.boolean("muted")).finish());
}

CommandOutcome acknowledge_security_events(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "security.acknowledge", BodyWriter().integer_list("ids", args.int64_list("ids")).finish());
}

CommandOutcome get_security_event_detail(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "security.get_event_detail", BodyWriter().integer("id", args.int64("id")).finish());
}

CommandOutcome analyze_security_event(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "security.analyze_event", BodyWriter().integer("id", args.int64("id")).finish());
}

// The id goes out as received; the service answers an unknown one.
CommandOutcome get_discard_event_detail(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "discards.get_event_detail", BodyWriter().integer("id", args.int64("id")).finish());
}

CommandOutcome inspect_discards(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "discards.inspect", args.text("requestJson"));
}

CommandOutcome list_discard_events(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "discards.list", args.text("requestJson"));
}

CommandOutcome get_discard_summary(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "discards.get_summary", args.text("requestJson"));
}

CommandOutcome get_discard_overview(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "discards.get_overview", args.text("requestJson"));
}

CommandOutcome list_noise_patterns(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "noise.list_patterns", kEmptyBody);
}

CommandOutcome set_noise_pattern_enabled(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "noise.set_enabled",
                      BodyWriter().integer("id", args.int64("id")).boolean("enabled", args.boolean("enabled")).finish());
}

}  // namespace

void add_security_commands(Entries& entries) {
  constexpr OutcomeKind kJson = OutcomeKind::ServiceJson;
  entries.insert(entries.end(), {
      {"get_security_overview", {}, kJson, get_security_overview},
      {"list_security_events", {}, kJson, list_security_events},
      {"set_security_events_muted", {{"ids", Int64List}, {"muted", Boolean}}, kJson, set_security_events_muted},
      {"acknowledge_security_events", {{"ids", Int64List}}, kJson, acknowledge_security_events},
      {"get_security_event_detail", {{"id", Int64}}, kJson, get_security_event_detail},
      {"analyze_security_event", {{"id", Int64}}, kJson, analyze_security_event},
      {"get_discard_event_detail", {{"id", Int64}}, kJson, get_discard_event_detail},
      {"inspect_discards", {{"requestJson", Text}}, kJson, inspect_discards},
      {"list_discard_events", {{"requestJson", Text}}, kJson, list_discard_events},
      {"get_discard_summary", {{"requestJson", Text}}, kJson, get_discard_summary},
      {"get_discard_overview", {{"requestJson", Text}}, kJson, get_discard_overview},
      {"list_noise_patterns", {}, kJson, list_noise_patterns},
      {"set_noise_pattern_enabled", {{"id", Int64}, {"enabled", Boolean}}, kJson, set_noise_pattern_enabled},
  });
}

}  // namespace quill::ui_lib::commands
