#include "service_client/request_bodies.h"

#include <fmt/format.h>

#include <limits>

#include "service_client/ip_text.h"
#include "service_client/strict_json.h"

namespace quill::ui_lib {
namespace {

using Json = nlohmann::json;
using Subjects = Result<std::vector<IpNameSubject>, std::string>;

constexpr std::size_t kMaxLookupSubjects = 256;

bool IsInt64(const Json& value) {
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

Result<IpNameSubject, std::string> FromValues(const Json& ip, const Json& firstSeen, const Json& lastSeen) {
  if (!ip.is_string()) return Result<IpNameSubject, std::string>::Fail("invalid type of field `ip`");
  if (!IsInt64(firstSeen)) return Result<IpNameSubject, std::string>::Fail("invalid value of field `firstSeen`");
  if (!IsInt64(lastSeen)) return Result<IpNameSubject, std::string>::Fail("invalid value of field `lastSeen`");
  return Result<IpNameSubject, std::string>::Ok(
      IpNameSubject{ip.get<std::string>(), firstSeen.get<std::int64_t>(), lastSeen.get<std::int64_t>()});
}

Result<IpNameSubject, std::string> FromJsonObject(const Json& object) {
  for (const char* key : {"ip", "firstSeen", "lastSeen"}) {
    if (!object.contains(key)) return Result<IpNameSubject, std::string>::Fail(fmt::format("missing field `{}`", key));
  }
  return FromValues(object.at("ip"), object.at("firstSeen"), object.at("lastSeen"));
}

Result<IpNameSubject, std::string> FromJsonArray(const Json& array) {
  if (array.size() != 3) {
    return Result<IpNameSubject, std::string>::Fail(
        fmt::format("invalid length {}, expected struct IpNameSubject with 3 elements", array.size()));
  }
  return FromValues(array[0], array[1], array[2]);
}

// The writer's objects keep their keys sorted: firstSeen, ip, lastSeen.
Json SubjectJson(const IpNameSubject& subject) {
  return Json{{"firstSeen", subject.firstSeen}, {"ip", subject.ip}, {"lastSeen", subject.lastSeen}};
}

std::string Compact(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::string IpNameSubject::to_json() const { return Compact(SubjectJson(*this)); }

Subjects read_ip_name_subjects(std::string_view json) {
  auto parsed = ParseStrictJson(json, 2);
  if (!parsed.ok()) return Subjects::Fail(std::move(parsed.error()));
  if (!parsed.value().is_array()) return Subjects::Fail("invalid type: expected a sequence");
  std::vector<IpNameSubject> subjects;
  for (const Json& element : parsed.value()) {
    Result<IpNameSubject, std::string> subject =
        element.is_object()  ? FromJsonObject(element)
        : element.is_array() ? FromJsonArray(element)
                             : Result<IpNameSubject, std::string>::Fail("invalid type: expected struct IpNameSubject");
    if (!subject.ok()) return Subjects::Fail(std::move(subject.error()));
    subjects.push_back(std::move(subject.value()));
  }
  return Subjects::Ok(std::move(subjects));
}

namespace service_client {

std::string escape_json_string(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '"': escaped += "\\\""; break;
      case '\\': escaped += "\\\\"; break;
      case '\b': escaped += "\\b"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\f': escaped += "\\f"; break;
      case '\r': escaped += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          escaped += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
        } else {
          escaped.push_back(c);
        }
    }
  }
  return escaped;
}

Result<std::string, std::string> ip_name_lookup_body(const std::vector<IpNameSubject>& subjects) {
  using Outcome = Result<std::string, std::string>;
  if (subjects.empty() || subjects.size() > kMaxLookupSubjects) return Outcome::Fail(kInvalidAddressNameSelection);
  Json items = Json::array();
  for (const IpNameSubject& subject : subjects) {
    if (!is_ip_address_text(subject.ip)) return Outcome::Fail(kInvalidAddressNameSelection);
    items.push_back(SubjectJson(subject));
  }
  return Outcome::Ok(Compact(Json{{"items", std::move(items)}}));
}

}  // namespace service_client
}  // namespace quill::ui_lib
