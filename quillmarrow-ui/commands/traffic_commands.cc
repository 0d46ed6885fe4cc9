// Traffic: the overview frame, the realtime snapshot, chart, port names and
// policy switch, the statistics reports and the names of addresses.
#include <fmt/format.h>

#include "commands/body_writer.h"
#include "commands/command_families.h"
#include "commands/native_checks.h"
#include "commands/realtime_download.h"
#include "commands/service_calls.h"
#include "service_client/request_bodies.h"

namespace quill::ui_lib::commands {
namespace {

using enum ArgType;

CommandOutcome get_overview_traffic_snapshot(ServiceRequests& service, const CommandArgs& args) {
  return overview_frame_request(service, "overview.get_traffic_snapshot",
                                BodyWriter().unsigned_integer("afterBucketSecond", args.uint64("afterBucketSecond")).finish());
}

CommandOutcome get_realtime_snapshot(ServiceRequests& service, const CommandArgs& args) {
  Result<RealtimeSelection, std::string> selection =
      realtime_selection(args.uint32("zone"), args.uint64("appIdentityId"), args.optional_boolean("connections"),
                         args.optional_uint32("latest"));
  if (!selection.ok()) return CommandOutcome::Failure(std::move(selection.error()));
  return download_realtime_snapshot(service, selection.value());
}

// The flow id travels as decimal text, written back from the parsed number.
CommandOutcome get_realtime_chart(ServiceRequests& service, const CommandArgs& args) {
  const std::optional<std::uint64_t> flowId = parse_flow_id(args.text("flowId"));
  if (!flowId) return CommandOutcome::Failure(kInvalidConnectionIdentity);
  return overview_frame_request(service, "realtime.chart",
                                BodyWriter()
                                    .unsigned_integer("appIdentityId", args.uint64("appIdentityId"))
                                    .text("flowId", std::to_string(*flowId))
                                    .unsigned_integer("afterBucketSecond", args.uint64("afterBucketSecond"))
                                    .finish());
}

CommandOutcome get_realtime_port_service(ServiceRequests& service, const CommandArgs& args) {
  const std::uint32_t protocol = args.uint32("protocol");
  const std::uint32_t port = args.uint32("port");
  if (!is_port_service_selection(protocol, port)) return CommandOutcome::Failure(kInvalidPortServiceSelection);
  return json_request(service, "realtime.get_port_service",
                      BodyWriter().unsigned_integer("protocol", protocol).unsigned_integer("port", port).finish());
}

// Keys in lexicographic order, as a JSON writer with sorted keys gives them.
CommandOutcome set_realtime_policy(ServiceRequests& service, const CommandArgs& args) {
  const std::uint32_t direction = args.uint32("direction");
  const std::string& action = args.text("action");
  if (!is_realtime_policy(direction, action)) return CommandOutcome::Failure(kInvalidFirewallAction);
  return json_request(service, "realtime.set_policy",
                      BodyWriter()
                          .text("action", action)
                          .unsigned_integer("appId", args.uint64("appId"))
                          .unsigned_integer("direction", direction)
                          .finish());
}

// The service answers with an empty message.
CommandOutcome reset_realtime_totals(ServiceRequests& service, const CommandArgs&) {
  return json_request(service, "realtime.reset", kEmptyBody);
}

CommandOutcome get_traffic_stats(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "stats.get_traffic_stats", args.text("requestJson"));
}

CommandOutcome get_cnn_identity_report(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "stats.get_cnn_identity_report", args.text("requestJson"));
}

CommandOutcome get_cnn_breakdown(ServiceRequests& service, const CommandArgs& args) {
  return json_request(service, "stats.get_cnn_breakdown", args.text("requestJson"));
}

// "items" reaches the body as its JSON text; a text that is no list of
// subjects is an argument error in the registry's own form.
CommandOutcome lookup_ip_names(ServiceRequests& service, const CommandArgs& args) {
  Result<std::vector<IpNameSubject>, std::string> subjects = read_ip_name_subjects(args.text("items"));
  if (!subjects.ok()) {
    return CommandOutcome::Failure(
        fmt::format("invalid args `items` for command `lookup_ip_names`: {}", subjects.error()));
  }
  Result<std::string, std::string> body = service_client::ip_name_lookup_body(subjects.value());
  if (!body.ok()) return CommandOutcome::Failure(std::move(body.error()));
  return json_request(service, "dns.lookup_ip_names", body.value());
}

}  // namespace

void add_traffic_commands(Entries& entries) {
  constexpr OutcomeKind kJson = OutcomeKind::ServiceJson;
  constexpr OutcomeKind kBytes = OutcomeKind::Bytes;
  entries.insert(entries.end(), {
      {"get_overview_traffic_snapshot", {{"afterBucketSecond", UInt64}}, kBytes, get_overview_traffic_snapshot},
      {"get_realtime_snapshot",
       {{"zone", UInt32}, {"appIdentityId", UInt64}, {"connections", OptionalBoolean}, {"latest", OptionalUInt32}},
       kBytes, get_realtime_snapshot},
      {"get_realtime_chart", {{"appIdentityId", UInt64}, {"flowId", Text}, {"afterBucketSecond", UInt64}}, kBytes,
       get_realtime_chart},
      {"get_realtime_port_service", {{"protocol", UInt32}, {"port", UInt32}}, kJson, get_realtime_port_service},
      {"set_realtime_policy", {{"appId", UInt64}, {"direction", UInt32}, {"action", Text}}, kJson,
       set_realtime_policy},
      {"reset_realtime_totals", {}, kJson, reset_realtime_totals},
      {"get_traffic_stats", {{"requestJson", Text}}, kJson, get_traffic_stats},
      {"get_cnn_identity_report", {{"requestJson", Text}}, kJson, get_cnn_identity_report},
      {"get_cnn_breakdown", {{"requestJson", Text}}, kJson, get_cnn_breakdown},
      {"lookup_ip_names", {{"items", Record, "IpNameSubject"}}, kJson, lookup_ip_names},
  });
}

}  // namespace quill::ui_lib::commands
