#include "lib/command_registry.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "lib/argument_reader.h"

namespace quill::ui_lib {

namespace {

// Texts are UTF-8 from our own code or the service; a stray invalid byte
// becomes U+FFFD rather than an exception.
std::string json_quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

CallSettlement settlement_of(const CommandOutcome& outcome) {
  if (!outcome.ok) return {false, OutcomeKind::Null, json_quoted(outcome.text), {}};
  switch (outcome.kind) {
    case OutcomeKind::ServiceJson:
      return {true, outcome.kind, json_quoted(outcome.text), {}};
    case OutcomeKind::Record:
      return {true, outcome.kind, outcome.text, {}};
    case OutcomeKind::Null:
      return {true, outcome.kind, "null", {}};
    case OutcomeKind::Bytes:
      return {true, outcome.kind, {}, outcome.bytes};
  }
  return {true, OutcomeKind::Null, "null", {}};
}

std::string command_not_found(const std::string& name) {
  return json_quoted(fmt::format("Command {} not found", name));
}

CommandRegistry::CommandRegistry(std::vector<CommandEntry> entries, TaskPool& pool)
    : entries_(std::move(entries)), pool_(pool) {
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (!byName_.emplace(entries_[i].name, i).second) {
      throw std::logic_error("command registered twice: " + entries_[i].name);
    }
  }
}

bool CommandRegistry::dispatch(const std::string& name, std::string argsJson, CallResolver resolve) const {
  auto found = byName_.find(name);
  if (found == byName_.end()) return false;
  const CommandEntry& entry = entries_[found->second];
  if (entry.mode == RunMode::Inline) {
    run(entry, argsJson, resolve);
  } else {
    pool_.spawn([&entry, args = std::move(argsJson), resolve = std::move(resolve)] { run(entry, args, resolve); });
  }
  return true;
}

void CommandRegistry::run(const CommandEntry& entry, const std::string& argsJson, const CallResolver& resolve) {
  Result<CommandArgs, std::string> args = read_command_arguments(entry.name, entry.args, argsJson);
  if (!args.ok()) {
    resolve(CallSettlement{false, OutcomeKind::Null, json_quoted(args.error()), {}});
    return;
  }
  resolve(settlement_of(entry.body(args.value())));
}

}  // namespace quill::ui_lib
