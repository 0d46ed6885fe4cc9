// What a load does with the text it read: parse it, decide whether the file
// must be rewritten in the current form, and repair every value out of range.
// No file access; the load and its tests share it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/service_config.h"

namespace quill {

struct RepairedConfig {
  ServiceConfig config;  // the settings in effect
  bool rewrite = false;  // the file on disk is not the current form of `config`
  // Why, one short text per cause, for the log ("no byte-order mark",
  // "statsUpdateIntervalMinutes 7 -> 5", ...). Empty when no rewrite is needed.
  std::vector<std::string> reasons;
  // A value of the file was replaced or missing, as opposed to an old form only.
  bool valuesRepaired = false;
};

// `text` is the file without its byte-order mark. Logs the sensitive-service
// normalization warning; otherwise pure. Never fails.
RepairedConfig RepairLoadedConfig(std::string_view text, bool hadByteOrderMark);

// True when the first trimmed line that begins with `key` (given with its
// colon) has a value other than exactly "true" or "false"; false when no line
// begins with it.
bool HasNonBooleanValue(std::string_view text, std::string_view key);

}  // namespace quill
