#include "config/config_values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>

#include "config/service_config.h"
#include "platform/text.h"

namespace quill {

namespace {

bool IsConfigSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool AllDigits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr std::array<std::string_view, 5> kResetTypeTexts{"hourly", "daily", "weekly", "monthly",
                                                          "manual"};
constexpr std::array<std::string_view, 3> kAutoAllowSignedTexts{"none", "microsoft", "allSigned"};
constexpr std::array<std::string_view, 9> kAllowDurationTexts{
    "always", "untilExit", "5m", "1h", "15m", "30m", "3h", "6h", "12h"};

template <std::size_t N>
bool Contains(const std::array<std::string_view, N>& texts, std::string_view value) {
  return std::find(texts.begin(), texts.end(), value) != texts.end();
}

char EscapedByte(char c) {
  switch (c) {
    case 'n':
      return '\n';
    case 'r':
      return '\r';
    case 't':
      return '\t';
    default:
      return c;  // \" \\ and any other escaped byte stand for themselves
  }
}

}  // namespace

std::string_view TrimConfigText(std::string_view text) {
  while (!text.empty() && IsConfigSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsConfigSpace(text.back())) text.remove_suffix(1);
  return text;
}

bool ParseConfigBool(std::string_view value, bool fallback) {
  if (value == "true") return true;
  if (value == "false") return false;
  return fallback;
}

std::int32_t ParseConfigInt(std::string_view value, std::int32_t fallback) {
  bool negative = false;
  if (!value.empty() && (value.front() == '+' || value.front() == '-')) {
    negative = value.front() == '-';
    value.remove_prefix(1);
  }
  if (!AllDigits(value)) return fallback;
  // Read the magnitude wide so that -2147483648 fits.
  std::int64_t magnitude = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), magnitude);
  if (error != std::errc{} || end != value.data() + value.size()) return fallback;
  const std::int64_t result = negative ? -magnitude : magnitude;
  if (result < std::numeric_limits<std::int32_t>::min() ||
      result > std::numeric_limits<std::int32_t>::max()) {
    return fallback;
  }
  return static_cast<std::int32_t>(result);
}

std::uint64_t ParseConfigUInt64(std::string_view value, std::uint64_t fallback) {
  if (!AllDigits(value)) return fallback;
  std::uint64_t result = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), result);
  if (error != std::errc{} || end != value.data() + value.size()) return fallback;
  return result;
}

std::int32_t ParseQuotaResetType(std::string_view value, std::int32_t fallback) {
  const auto it = std::find(kResetTypeTexts.begin(), kResetTypeTexts.end(), value);
  if (it == kResetTypeTexts.end()) return fallback;
  return static_cast<std::int32_t>(it - kResetTypeTexts.begin()) + 1;
}

std::int32_t ParseFirewallAction(std::string_view value) {
  if (value == "allow" || value == "permit") return kFwActionAllow;
  if (value == "deny" || value == "block") return kFwActionDeny;
  if (value == "ask") return kFwActionAsk;
  return kFwActionNone;
}

std::int32_t ParseContainerKind(std::string_view value) {
  if (value == "package") return kContainerKindPackage;
  if (value == "service") return kContainerKindService;
  const std::int32_t number = ParseConfigInt(value, kContainerKindApp);
  if (number == kContainerKindPackage || number == kContainerKindService) return number;
  return kContainerKindApp;  // "app", "process", "none", 0 and anything unknown
}

std::string NormalizeAutoAllowSigned(std::string_view value) {
  return std::string(Contains(kAutoAllowSignedTexts, value) ? value : kAutoAllowSignedTexts[0]);
}

std::string NormalizeDefaultAllowDuration(std::string_view value) {
  return std::string(Contains(kAllowDurationTexts, value) ? value : kAllowDurationTexts[0]);
}

std::vector<std::uint16_t> ParsePortList(std::string_view value) {
  std::vector<std::uint16_t> ports;
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view item = TrimConfigText(value.substr(0, comma));
    value = comma == std::string_view::npos ? std::string_view{} : value.substr(comma + 1);
    const std::int32_t port = ParseConfigInt(item, 0);
    if (port < 1 || port > 65535) continue;
    const auto narrow = static_cast<std::uint16_t>(port);
    if (std::find(ports.begin(), ports.end(), narrow) == ports.end()) ports.push_back(narrow);
  }
  if (ports.empty()) return DefaultTryHardDiscoveryTcpPorts();
  return ports;
}

std::string UnquoteConfigValue(std::string_view value) {
  std::string result;
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    const std::string_view inner = value.substr(1, value.size() - 2);
    result.reserve(inner.size());
    for (std::size_t i = 0; i < inner.size(); ++i) {
      if (inner[i] == '\\' && i + 1 < inner.size()) {
        result.push_back(EscapedByte(inner[++i]));
      } else {
        result.push_back(inner[i]);
      }
    }
  } else {
    result.assign(value);
  }
  std::erase(result, '\0');
  return result;
}

std::string QuoteConfigValue(std::string_view value) {
  std::string result;
  result.reserve(value.size() + 2);
  result.push_back('"');
  for (const char c : value) {
    switch (c) {
      case '\t':
        result += "\\t";
        break;
      case '\n':
        result += "\\n";
        break;
      case '\r':
        result += "\\r";
        break;
      case '"':
        result += "\\\"";
        break;
      case '\\':
        result += "\\\\";
        break;
      default:
        result.push_back(c);
        break;
    }
  }
  result.push_back('"');
  return result;
}

std::string_view QuotaResetTypeText(std::int32_t type) {
  if (type < 1 || type > static_cast<std::int32_t>(kResetTypeTexts.size())) return "monthly";
  return kResetTypeTexts[static_cast<std::size_t>(type - 1)];
}

std::string_view FirewallActionText(std::int32_t action) {
  switch (action) {
    case kFwActionAllow:
      return "allow";
    case kFwActionDeny:
      return "deny";
    case kFwActionAsk:
      return "ask";
    default:
      return {};
  }
}

std::string_view ContainerKindText(std::int32_t kind) {
  switch (kind) {
    case kContainerKindPackage:
      return "package";
    case kContainerKindService:
      return "service";
    default:
      return "app";
  }
}

std::string_view ProtocolText(std::uint8_t protocol) {
  return protocol == kProtocolTcp ? "tcp" : "udp";
}

std::string_view SensitiveLevelText(std::int32_t level) {
  return level == kSensitiveLevelHigh ? "high" : "normal";
}

}  // namespace quill
