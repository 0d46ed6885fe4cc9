// Readers and writers of single values of the configuration file. A reader
// gets the value as the text after the key's colon, trimmed; none of them
// fails: what does not read gives the fallback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quill {

// Without leading and trailing spaces, tabs, CR and LF.
std::string_view TrimConfigText(std::string_view text);

// Exactly "true" or "false".
bool ParseConfigBool(std::string_view value, bool fallback);
// The whole value as a decimal signed 32-bit integer with an optional sign.
std::int32_t ParseConfigInt(std::string_view value, std::int32_t fallback);
// The whole value as decimal digits that fit 64 bits unsigned.
std::uint64_t ParseConfigUInt64(std::string_view value, std::uint64_t fallback);
// "hourly" 1, "daily" 2, "weekly" 3, "monthly" 4, "manual" 5.
std::int32_t ParseQuotaResetType(std::string_view value, std::int32_t fallback);
// "allow"/"permit" 1, "deny"/"block" 2, "ask" 3, otherwise 0.
std::int32_t ParseFirewallAction(std::string_view value);
// "app"/"process"/"none" or 0 -> 0, "package" or 1 -> 1, "service" or 2 -> 2,
// otherwise 0.
std::int32_t ParseContainerKind(std::string_view value);
// "microsoft", "allSigned" or "none"; any other text is "none".
std::string NormalizeAutoAllowSigned(std::string_view value);
// "always", "untilExit" or a grant duration; any other text is "always".
std::string NormalizeDefaultAllowDuration(std::string_view value);
// Comma-separated ports, kept in order once each when in 1..65535; the
// default sweep ports when nothing survives.
std::vector<std::uint16_t> ParsePortList(std::string_view value);

// A value in double quotes loses them and its escapes (\" \\ \n \r \t; a
// backslash before any other byte is dropped, one right before the closing
// quote stays); any other value is unchanged. Every NUL byte is removed.
std::string UnquoteConfigValue(std::string_view value);
// The writer's form of a text: in double quotes, with TAB, LF, CR, the quote
// and the backslash escaped.
std::string QuoteConfigValue(std::string_view value);

// Writer texts. An unknown value gives the first text of its default.
std::string_view QuotaResetTypeText(std::int32_t type);    // unknown: "monthly"
std::string_view FirewallActionText(std::int32_t action);  // 0 and unknown: empty
std::string_view ContainerKindText(std::int32_t kind);     // unknown: "app"
std::string_view ProtocolText(std::uint8_t protocol);      // 6 "tcp", else "udp"
std::string_view SensitiveLevelText(std::int32_t level);   // 1 "high", else "normal"

}  // namespace quill
