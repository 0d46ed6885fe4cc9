// Reading the fields of a request on quillhost's socket (host_protocol.md),
// with one error path for every kind of connection: a field that is missing
// or of the wrong type throws BadRequest, and AnswerOrRefuse turns it into
// the connection's refusal (ERROR_INVALID_PARAMETER for a request with an
// id). Shared by the control connections, the device handles and the
// filtering-engine sessions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/guid.h"
#include "platform/host_protocol.h"

namespace quill::platform::host_protocol {

// A request that lacks a field or has one of the wrong type.
struct BadRequest {};

template <typename T>
T Need(std::optional<T> value) {
  if (!value) throw BadRequest{};
  return std::move(*value);
}

// The request's "op"; BadRequest when it is missing or not a string.
std::string OpOf(const nlohmann::json& request);
// The request's "id": nothing when it is missing or not an unsigned integer.
std::optional<std::uint64_t> IdOf(const nlohmann::json& request);

// Required fields; BadRequest when missing or mistyped.
std::u16string NeedName(const nlohmann::json& request, const char* key);
std::uint32_t NeedUint32(const nlohmann::json& request, const char* key);
std::uint64_t NeedUint64(const nlohmann::json& request, const char* key);
const nlohmann::json& NeedField(const nlohmann::json& request, const char* key);
// A GUID as 32 hex digits of its 16 bytes.
Guid NeedHexGuid(const nlohmann::json& request, const char* key);

// Optional fields: `fallback` (or no bytes) when absent, BadRequest when
// present but mistyped.
std::uint32_t OptionalUint32(const nlohmann::json& request, const char* key, std::uint32_t fallback);
std::uint64_t OptionalUint64(const nlohmann::json& request, const char* key, std::uint64_t fallback);
std::vector<std::uint8_t> OptionalBytes(const nlohmann::json& request, const char* key);

// Runs `answer`; when it meets a missing or mistyped field (BadRequest, or
// a JSON type error of a reader that did not check) the result is
// `refused()` instead.
template <typename Answer, typename Refused>
auto AnswerOrRefuse(Answer&& answer, Refused&& refused) -> decltype(answer()) {
  try {
    return answer();
  } catch (const BadRequest&) {
    return refused();
  } catch (const nlohmann::json::exception&) {
    return refused();
  }
}

// The reply (without id) of `request` from the handler its op names in
// `handlers`, run by `call(handler)`: error 1 (ERROR_INVALID_FUNCTION) for an
// op not in the table, 87 (ERROR_INVALID_PARAMETER) for a missing or
// mistyped op or field.
template <typename Handlers, typename Call>
nlohmann::json AnswerRequest(const Handlers& handlers, const nlohmann::json& request, Call&& call) {
  return AnswerOrRefuse(
      [&]() -> nlohmann::json {
        const auto handler = handlers.find(OpOf(request));
        if (handler == handlers.end()) return {{"error", ERROR_INVALID_FUNCTION}};
        return call(handler->second);
      },
      [] { return nlohmann::json{{"error", ERROR_INVALID_PARAMETER}}; });
}

}  // namespace quill::platform::host_protocol
