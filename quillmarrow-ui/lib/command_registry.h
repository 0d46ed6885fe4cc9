// The registry of every frontend command: matches a call's name exactly,
// reads its arguments, runs the command inline (on the calling thread) or as
// a task of the pool, and settles the call exactly once. Qt-free; the
// command bridge of the window hands calls to it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "commands/command_types.h"
#include "lib/task_pool.h"

namespace quill::ui_lib {

// How a call is settled: `ok` false rejects it with `json` (a JSON string
// holding the sentence or the argument error); `ok` true resolves it with
// `json` (a JSON value) or, for the bytes kind, with `bytes`.
struct CallSettlement {
  bool ok = true;
  OutcomeKind kind = OutcomeKind::Null;
  std::string json;
  std::vector<std::uint8_t> bytes;
};

// Called once per taken call; from the calling thread for inline commands,
// from a pool worker for task commands.
using CallResolver = std::function<void(CallSettlement)>;

struct CommandEntry {
  std::string name;
  std::vector<ArgSpec> args;
  RunMode mode = RunMode::Inline;
  OutcomeKind outcome = OutcomeKind::Null;
  std::function<CommandOutcome(const CommandArgs&)> body;
};

// The settlement of an outcome (a success written as its kind says).
CallSettlement settlement_of(const CommandOutcome& outcome);

class CommandRegistry {
 public:
  // `pool` must outlive the registry.
  CommandRegistry(std::vector<CommandEntry> entries, TaskPool& pool);

  // False when no command has exactly this name (the bridge then rejects
  // the call with "Command {} not found"); otherwise the call is settled
  // through `resolve`, before this returns for an inline command.
  bool dispatch(const std::string& name, std::string argsJson, CallResolver resolve) const;

 private:
  static void run(const CommandEntry& entry, const std::string& argsJson, const CallResolver& resolve);

  std::vector<CommandEntry> entries_;
  std::unordered_map<std::string, std::size_t> byName_;
  TaskPool& pool_;
};

// "Command {} not found", as a JSON string.
std::string command_not_found(const std::string& name);

}  // namespace quill::ui_lib
