// Reads a frontend call's argument object against a command's declared
// arguments, with the fixed error texts of the command bridge:
//   outer form      "invalid args `{key}` for command `{command}`: {reason}"
//   missing key     "command {command} missing required key {key}"
//   not an object   "command {command} expected a value for key {key} but the
//                   IPC call used a bytes payload"
//   wrong type      the JSON reader's "invalid type: {found}, expected {what}"
//   out of range    "invalid value: integer `{n}`, expected {what}"
// Keys the command does not declare are ignored. Qt-free.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>

#include "commands/command_types.h"
#include "pipe_io/result.h"
#include "lib/record_readers.h"

namespace quill::ui_lib {

// How the JSON reader names a value it found ("string \"x\"", "integer `5`").
std::string describe_json_value(const nlohmann::json& value);
std::string invalid_type(const nlohmann::json& found, const std::string& expected);

// `argsJson` is the call's argument text; anything but a JSON object counts
// as a bytes payload. Records keep their compact JSON text.
Result<CommandArgs, std::string> read_command_arguments(const std::string& command, std::span<const ArgSpec> specs,
                                                        const std::string& argsJson);

}  // namespace quill::ui_lib
