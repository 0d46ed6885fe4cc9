// The registry: exact names, "Command {} not found", argument reading for
// every type with the bridge's fixed texts, inline against task commands.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "commands/service_commands.h"
#include "lib/argument_reader.h"
#include "lib/command_registry.h"
#include "lib/command_table.h"
#include "lib/tests/shell_fixture.h"

namespace quill::ui_lib {
namespace {

using ::testing::ElementsAreArray;

// What a call was settled with, waited for.
CallSettlement call(const CommandRegistry& registry, const std::string& name, const std::string& args,
                    bool* taken = nullptr) {
  std::promise<CallSettlement> settled;
  const bool wasTaken = registry.dispatch(name, args, [&](CallSettlement s) { settled.set_value(std::move(s)); });
  if (taken) *taken = wasTaken;
  if (!wasTaken) return {false, OutcomeKind::Null, command_not_found(name), {}};
  return settled.get_future().get();
}

std::string rejection(const CallSettlement& settlement) {
  EXPECT_FALSE(settlement.ok);
  return nlohmann::json::parse(settlement.json).get<std::string>();
}

// A registry of one echoing command per argument type.
class ArgumentTypes : public ::testing::Test {
 protected:
  ArgumentTypes() : registry_(entries(), pool_) {}

  static std::vector<CommandEntry> entries() {
    const std::pair<const char*, ArgType> types[] = {
        {"take_boolean", ArgType::Boolean},        {"take_int64", ArgType::Int64},
        {"take_uint64", ArgType::UInt64},          {"take_uint32", ArgType::UInt32},
        {"take_text", ArgType::Text},              {"take_optional_boolean", ArgType::OptionalBoolean},
        {"take_optional_text", ArgType::OptionalText}, {"take_optional_uint32", ArgType::OptionalUInt32},
        {"take_int64_list", ArgType::Int64List},   {"take_uint64_list", ArgType::UInt64List},
    };
    std::vector<CommandEntry> out;
    for (const auto& [name, type] : types) {
      out.push_back({name, {{"value", type}}, RunMode::Inline, OutcomeKind::Record, [](const CommandArgs& args) {
                       return CommandOutcome::RecordJson(describe(args.get("value")));
                     }});
    }
    out.push_back({"take_labels", {{"labels", ArgType::Record, "TrayLabels"}}, RunMode::Task, OutcomeKind::Record,
                   [](const CommandArgs& args) { return CommandOutcome::RecordJson(args.text("labels")); }});
    return out;
  }

  // The typed value as JSON, "\"absent\"" for an absent optional.
  static std::string describe(const ArgValue& value) {
    return std::visit(
        [](const auto& held) -> std::string {
          using T = std::decay_t<decltype(held)>;
          if constexpr (std::is_same_v<T, std::monostate>) {
            return "\"absent\"";
          } else {
            return nlohmann::json(held).dump();
          }
        },
        value);
  }

  TaskPool pool_{2};
  CommandRegistry registry_;
};

struct TypeCase {
  const char* command;
  const char* args;
  const char* accepted;  // the typed value as JSON, or null when refused
  const char* error;     // the rejection, when refused
};

TEST_F(ArgumentTypes, EveryTypeAcceptsItsValuesAndRefusesOthersWithTheBridgesTexts) {
  const TypeCase cases[] = {
      {"take_boolean", R"({"value":true})", "true", nullptr},
      {"take_boolean", R"({"value":"true"})", nullptr,
       "invalid args `value` for command `take_boolean`: invalid type: string \"true\", expected a boolean"},
      {"take_boolean", R"({"value":1})", nullptr,
       "invalid args `value` for command `take_boolean`: invalid type: integer `1`, expected a boolean"},
      {"take_boolean", R"({})", nullptr,
       "invalid args `value` for command `take_boolean`: command take_boolean missing required key value"},
      {"take_boolean", R"({"value":null})", nullptr,
       "invalid args `value` for command `take_boolean`: invalid type: null, expected a boolean"},
      {"take_int64", R"({"value":-9223372036854775808})", "-9223372036854775808", nullptr},
      {"take_int64", R"({"value":9223372036854775807})", "9223372036854775807", nullptr},
      {"take_int64", R"({"value":9223372036854775808})", nullptr,
       "invalid args `value` for command `take_int64`: invalid value: integer `9223372036854775808`, expected i64"},
      {"take_int64", R"({"value":1.0})", nullptr,
       "invalid args `value` for command `take_int64`: invalid type: floating point `1`, expected i64"},
      {"take_int64", R"({"value":1e3})", nullptr,
       "invalid args `value` for command `take_int64`: invalid type: floating point `1000`, expected i64"},
      {"take_uint64", R"({"value":18446744073709551615})", "18446744073709551615", nullptr},
      {"take_uint64", R"({"value":-1})", nullptr,
       "invalid args `value` for command `take_uint64`: invalid value: integer `-1`, expected u64"},
      {"take_uint64", R"({"value":"5"})", nullptr,
       "invalid args `value` for command `take_uint64`: invalid type: string \"5\", expected u64"},
      {"take_uint32", R"({"value":4294967295})", "4294967295", nullptr},
      {"take_uint32", R"({"value":4294967296})", nullptr,
       "invalid args `value` for command `take_uint32`: invalid value: integer `4294967296`, expected u32"},
      {"take_uint32", R"({"value":-1})", nullptr,
       "invalid args `value` for command `take_uint32`: invalid value: integer `-1`, expected u32"},
      {"take_text", R"({"value":"a\u00e9"})", "\"a\u00e9\"", nullptr},
      {"take_text", R"({"value":[]})", nullptr,
       "invalid args `value` for command `take_text`: invalid type: sequence, expected a string"},
      {"take_optional_boolean", R"({})", "\"absent\"", nullptr},
      {"take_optional_boolean", R"({"value":null})", "\"absent\"", nullptr},
      {"take_optional_boolean", R"({"value":0})", nullptr,
       "invalid args `value` for command `take_optional_boolean`: invalid type: integer `0`, expected a boolean"},
      {"take_optional_text", R"({"value":"x"})", "\"x\"", nullptr},
      {"take_optional_text", R"({"value":{}})", nullptr,
       "invalid args `value` for command `take_optional_text`: invalid type: map, expected a string"},
      {"take_optional_uint32", R"({"value":null})", "\"absent\"", nullptr},
      {"take_optional_uint32", R"({"value":4294967296})", nullptr,
       "invalid args `value` for command `take_optional_uint32`: invalid value: integer `4294967296`, expected u32"},
      {"take_int64_list", R"({"value":[]})", "[]", nullptr},
      {"take_int64_list", R"({"value":[-5,7]})", "[-5,7]", nullptr},
      {"take_int64_list", R"({"value":[1,"2"]})", nullptr,
       "invalid args `value` for command `take_int64_list`: invalid type: string \"2\", expected i64"},
      {"take_int64_list", R"({"value":5})", nullptr,
       "invalid args `value` for command `take_int64_list`: invalid type: integer `5`, expected a sequence"},
      {"take_uint64_list", R"({"value":[18446744073709551615]})", "[18446744073709551615]", nullptr},
      {"take_uint64_list", R"({"value":[1,-1]})", nullptr,
       "invalid args `value` for command `take_uint64_list`: invalid value: integer `-1`, expected u64"},
      {"take_boolean", R"([true])", nullptr,
       "invalid args `value` for command `take_boolean`: command take_boolean expected a value for key value but "
       "the IPC call used a bytes payload"},
      {"take_boolean", "not json", nullptr,
       "invalid args `value` for command `take_boolean`: command take_boolean expected a value for key value but "
       "the IPC call used a bytes payload"},
      {"take_boolean", R"({"value":false,"other":5})", "false", nullptr},
  };
  for (const TypeCase& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const CallSettlement settled = call(registry_, c.command, c.args);
    if (c.accepted) {
      ASSERT_TRUE(settled.ok) << settled.json;
      EXPECT_EQ(settled.json, c.accepted);
    } else {
      EXPECT_EQ(rejection(settled), c.error);
    }
  }
}

TEST_F(ArgumentTypes, RecordArgumentsTakeTheObjectOrTheArrayFormAndRefuseOthers) {
  const std::string labels =
      R"({"open":"o","exit":"e","pendingApprovals":"p","securityEvents":"s","connected":"c","disconnected":"d",)"
      R"("emergencyStop":"x","attention":"a","hintTitle":"t","hintBody":"b","extra":1})";
  CallSettlement object = call(registry_, "take_labels", R"({"labels":)" + labels + "}");
  ASSERT_TRUE(object.ok) << object.json;
  EXPECT_EQ(nlohmann::json::parse(object.json)["hintBody"], "b");
  EXPECT_FALSE(nlohmann::json::parse(object.json).contains("extra"));

  const CallSettlement array = call(registry_, "take_labels", R"({"labels":["o","e","p","s","c","d","x","a","t","b"]})");
  ASSERT_TRUE(array.ok) << array.json;
  EXPECT_EQ(nlohmann::json::parse(array.json)["open"], "o");

  EXPECT_EQ(rejection(call(registry_, "take_labels", R"({"labels":["o","e","p","s","c","d","x","a","t"]})")),
            "invalid args `labels` for command `take_labels`: invalid length 9, expected struct TrayLabels with 10 "
            "elements");
  EXPECT_EQ(rejection(call(registry_, "take_labels", R"({"labels":{"open":"o"}})")),
            "invalid args `labels` for command `take_labels`: missing field `exit`");
  EXPECT_EQ(rejection(call(registry_, "take_labels", R"({"labels":"all"})")),
            "invalid args `labels` for command `take_labels`: invalid type: string \"all\", expected struct TrayLabels");
}

TEST_F(ArgumentTypes, NamesMatchExactlyAndOthersAreNotTaken) {
  for (const char* name : {"Take_Boolean", "take_boolean ", " take_boolean", "take_boolea", ""}) {
    bool taken = true;
    const CallSettlement settled = call(registry_, name, R"({"value":true})", &taken);
    EXPECT_FALSE(taken) << name;
    EXPECT_EQ(rejection(settled), std::string("Command ") + name + " not found");
  }
}

TEST(CommandRegistry, InlineCommandsSettleBeforeDispatchReturnsAndTasksRunOnTheirOwn) {
  TaskPool pool(1);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  CommandRegistry registry({{"inline_one", {}, RunMode::Inline, OutcomeKind::Null,
                             [](const CommandArgs&) { return CommandOutcome::Nothing(); }},
                            {"task_one", {}, RunMode::Task, OutcomeKind::ServiceJson,
                             [released](const CommandArgs&) {
                               released.wait();
                               return CommandOutcome::ServiceJson(R"({"a":1})");
                             }}},
                           pool);
  bool inlineSettled = false;
  registry.dispatch("inline_one", "{}", [&](CallSettlement s) { inlineSettled = s.ok && s.json == "null"; });
  EXPECT_TRUE(inlineSettled);

  std::promise<CallSettlement> task;
  EXPECT_TRUE(registry.dispatch("task_one", "{}", [&](CallSettlement s) { task.set_value(std::move(s)); }));
  release.set_value();  // dispatch returned while the body still waited
  const CallSettlement settled = task.get_future().get();
  EXPECT_TRUE(settled.ok);
  EXPECT_EQ(settled.json, R"("{\"a\":1}")");  // the service's text as a JSON string, unchanged
}

TEST(CommandRegistry, OutcomesAreWrittenAsTheirKindSays) {
  EXPECT_EQ(settlement_of(CommandOutcome::RecordJson(R"({"x":true})")).json, R"({"x":true})");
  EXPECT_EQ(settlement_of(CommandOutcome::Nothing()).json, "null");
  const CallSettlement failure = settlement_of(CommandOutcome::Failure("Quillmarrow service is not connected."));
  EXPECT_FALSE(failure.ok);
  EXPECT_EQ(failure.json, R"("Quillmarrow service is not connected.")");
  const CallSettlement bytes = settlement_of(CommandOutcome::Binary({1, 2, 0xFF}));
  EXPECT_EQ(bytes.kind, OutcomeKind::Bytes);
  EXPECT_THAT(bytes.bytes, ElementsAreArray({1, 2, 0xFF}));
}

// The names of the shell's own commands, exactly; the service-backed ones
// come from service_command_entries() after them.
TEST(CommandTable, TheShellRegistersItsEighteenNamesAndEveryServiceBackedOne) {
  const std::vector<std::string> own = {
      "get_ui_settings",          "set_close_to_tray",          "set_minimize_to_tray",
      "set_run_on_startup",       "set_tray_labels",            "set_tray_security_count",
      "show_windows_notification", "remove_windows_notification", "launch_problem_reporter",
      "open_executable_folder",   "get_user_format_locale",     "get_update_status",
      "set_automatic_update_checks", "set_include_beta_updates", "open_update_release_notes",
      "check_for_updates",        "download_and_install_update", "cancel_update_download",
  };
  ShellFixture shell;
  NoService service;
  std::vector<std::string> expected = own;
  for (const ServiceCommandEntry& entry : service_command_entries()) expected.push_back(entry.name);
  std::vector<std::string> names;
  for (const CommandEntry& entry :
       all_command_entries(UiLocalServices{shell.settings, shell.tray, shell.notifier, shell.updates}, service)) {
    names.push_back(entry.name);
  }
  EXPECT_EQ(names, expected);
  // Every name is registered once (the registry refuses a repeated one).
  EXPECT_NO_THROW(CommandRegistry(all_command_entries(UiLocalServices{shell.settings, shell.tray, shell.notifier, shell.updates},
                                                      service), shell.pool));
  for (const ServiceCommandEntry& entry : service_command_entries()) {
    EXPECT_EQ(std::count(own.begin(), own.end(), entry.name), 0) << entry.name;
  }
}

}  // namespace
}  // namespace quill::ui_lib
