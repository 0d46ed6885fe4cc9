// The noise-pattern requests: list, switch, add and delete the rules that
// set background chatter apart from blocked traffic. Each takes the
// request's JSON text and returns the reply's; a failure throws
// std::invalid_argument with the reply's text, before anything is written
// or announced. A change is announced with "discards.changed"
// {"eventCount":0}. On the asking session's reader thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "security/noise_pattern.h"

namespace quill {

class ServiceRuntime;

std::string NoisePatternToJson(const NoisePattern& pattern);

// An address class key: absent -1 (any), 0..3 as given; anything else
// fails with "<key> out of range".
std::int32_t ReadNoiseAddrClass(std::string_view json, std::string_view key);

// {"patterns":[...]}, enabled or not, by id.
std::string HandleNoiseListPatterns(ServiceRuntime& runtime, std::string_view json);
// "id", "enabled" (default true): {"updated":1} when the state changed.
std::string HandleNoiseSetEnabled(ServiceRuntime& runtime, std::string_view json);
// A user or ai rule that constrains protocol, a port range or an address
// class: {"id":n}.
std::string HandleNoiseAddPattern(ServiceRuntime& runtime, std::string_view json);
// "id" of an added rule (built-in ones can only be disabled): {"deleted":1}.
std::string HandleNoiseDeletePattern(ServiceRuntime& runtime, std::string_view json);

}  // namespace quill
