#include "service_client/strict_json.h"

#include <set>

namespace quill::ui_lib {

Result<nlohmann::json, std::string> ParseStrictJson(std::string_view text, int keyDepth) {
  using Json = nlohmann::json;
  std::set<std::string> seen;
  std::optional<std::string> repeated;
  const Json::parser_callback_t watchKeys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start && depth == keyDepth - 1) seen.clear();
    if (event == Json::parse_event_t::key && depth == keyDepth && !seen.insert(parsed.get<std::string>()).second &&
        !repeated) {
      repeated = parsed.get<std::string>();
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), watchKeys, false);
  if (value.is_discarded()) return Result<Json, std::string>::Fail("invalid JSON text or trailing characters");
  if (repeated) return Result<Json, std::string>::Fail("duplicate field `" + *repeated + "`");
  return Result<Json, std::string>::Ok(std::move(value));
}

}  // namespace quill::ui_lib
