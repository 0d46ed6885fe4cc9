// The lenient reader of quillsvc-config.yaml: a line-based subset of YAML.
// Every line is trimmed and matched by key prefix; the quota block, the
// sensitive-service list and the firewall-rule blocks are the only nesting.
// Nothing fails: an unreadable value takes its fallback, an unknown line is
// skipped.

#include <optional>

#include "config/config_keys.h"
#include "config/config_values.h"
#include "config/service_config.h"
#include "common/text_conversion.h"

namespace quill {

namespace {

bool IsListItem(std::string_view line) { return line == "-" || line.starts_with("- "); }

// The rest of a list-item line after "- ", trimmed.
std::string_view ListItemRest(std::string_view line) {
  return line.size() > 2 ? TrimConfigText(line.substr(2)) : std::string_view{};
}

// The value after `key` when `line` begins with it.
std::optional<std::string_view> ValueOf(std::string_view line, std::string_view key) {
  if (!line.starts_with(key)) return std::nullopt;
  return TrimConfigText(line.substr(key.size()));
}

std::uint8_t ParseProtocol(std::string_view value) {
  const std::string text = UnquoteConfigValue(value);
  if (text == "tcp") return kProtocolTcp;
  if (text == "udp") return kProtocolUdp;
  return 0;
}

std::int32_t ParseSensitiveLevel(std::string_view value) {
  const std::string text = UnquoteConfigValue(value);
  if (text == "normal") return kSensitiveLevelNormal;
  if (text == "high") return kSensitiveLevelHigh;
  return -1;
}

std::uint16_t ParsePort(std::string_view value) {
  const std::int32_t port = ParseConfigInt(value, 0);
  return port >= 1 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

std::u16string ParseRuleText(std::string_view value) {
  return Utf8ToWide(UnquoteConfigValue(value));
}

class ConfigParser {
 public:
  explicit ConfigParser(std::string_view text) {
    context_.hasCnnStatsKey = text.find("cnnStatsEnabled:") != std::string_view::npos;
  }

  void ReadLine(std::string_view raw) {
    const std::string_view line = TrimConfigText(raw);
    if (line.empty() || line.starts_with('#')) return;
    if (inServices_ && ReadServiceLine(raw, line)) return;
    if (inQuotas_ && ReadQuotaLine(line)) return;
    if (ReadSectionHeader(line)) return;
    if (const ConfigKey* key = FindTopLevelConfigKey(line)) {
      key->set(config_, TrimConfigText(line.substr(key->key.size())), context_);
      return;
    }
    ReadRuleLine(line);
  }

  ServiceConfig Finish() {
    FinishEntry();
    FinishRule();
    return std::move(config_);
  }

 private:
  // In the service section, an indented line belongs to the list; the first
  // line that is not indented ends the section and is read as usual.
  bool ReadServiceLine(std::string_view raw, std::string_view line) {
    if (raw.front() != ' ' && raw.front() != '\t') {
      FinishEntry();
      inServices_ = false;
      return false;
    }
    if (IsListItem(line)) {
      FinishEntry();
      entry_.emplace();
      line = ListItemRest(line);
    }
    if (entry_) ReadEntryLine(line);
    return true;
  }

  void ReadEntryLine(std::string_view line) {
    SensitiveService& entry = *entry_;
    if (auto value = ValueOf(line, "name:")) {
      entry.name = UnquoteConfigValue(*value);
    } else if (auto value = ValueOf(line, "protocol:")) {
      entry.protocol = ParseProtocol(*value);
    } else if (auto value = ValueOf(line, "port:")) {
      entry.port = ParsePort(*value);
    } else if (auto value = ValueOf(line, "enabled:")) {
      entry.enabled = ParseConfigBool(*value, false);
    } else if (auto value = ValueOf(line, "level:")) {
      entry.level = ParseSensitiveLevel(*value);
    } else if (auto value = ValueOf(line, "predefined:")) {
      entry.predefined = ParseConfigBool(*value, false);
    }
  }

  // True when the line set a field of the selected zone or selected a zone;
  // any other line ends the quota section.
  bool ReadQuotaLine(std::string_view line) {
    if (line == "localNetwork:") {
      zone_ = &config_.topQuotas.localNetwork;
      return true;
    }
    if (line == "internet:") {
      zone_ = &config_.topQuotas.internet;
      return true;
    }
    if (zone_ != nullptr && ReadZoneField(*zone_, line)) return true;
    LeaveQuotas();
    return false;
  }

  static bool ReadZoneField(QuotaZoneSettings& zone, std::string_view line) {
    if (auto value = ValueOf(line, "activeResetType:")) {
      zone.activeResetType = ParseQuotaResetType(*value, zone.activeResetType);
    } else if (auto value = ValueOf(line, "hourlyQuotaBytes:")) {
      zone.hourlyQuotaBytes = ParseConfigUInt64(*value, zone.hourlyQuotaBytes);
    } else if (auto value = ValueOf(line, "dailyQuotaBytes:")) {
      zone.dailyQuotaBytes = ParseConfigUInt64(*value, zone.dailyQuotaBytes);
    } else if (auto value = ValueOf(line, "weeklyQuotaBytes:")) {
      zone.weeklyQuotaBytes = ParseConfigUInt64(*value, zone.weeklyQuotaBytes);
    } else if (auto value = ValueOf(line, "weeklyResetWeekday:")) {
      zone.weeklyResetWeekday = ParseConfigInt(*value, 1);
    } else if (auto value = ValueOf(line, "monthlyQuotaBytes:")) {
      zone.monthlyQuotaBytes = ParseConfigUInt64(*value, zone.monthlyQuotaBytes);
    } else if (auto value = ValueOf(line, "monthlyResetDayOfMonth:")) {
      zone.monthlyResetDayOfMonth = ParseConfigInt(*value, 1);
    } else if (auto value = ValueOf(line, "manualQuotaBytes:")) {
      zone.manualQuotaBytes = ParseConfigUInt64(*value, zone.manualQuotaBytes);
    } else {
      return false;
    }
    return true;
  }

  bool ReadSectionHeader(std::string_view line) {
    if (line == "topQuotas:") {
      inQuotas_ = true;
      zone_ = nullptr;
    } else if (line == "securitySensitiveServices:") {
      // The file's list replaces the defaults.
      LeaveQuotas();
      entry_.reset();
      config_.securitySensitiveServices.clear();
      inServices_ = true;
    } else if (line == "firewallRules:") {
      LeaveQuotas();
      rule_.reset();
    } else {
      return false;
    }
    return true;
  }

  void ReadRuleLine(std::string_view line) {
    if (IsListItem(line)) {
      FinishRule();
      rule_.emplace();
      line = ListItemRest(line);
    }
    if (!rule_) return;
    FirewallRule& rule = *rule_;
    if (auto value = ValueOf(line, "decision:")) {
      rule.fwActionIn = rule.fwActionOut = ParseFirewallAction(*value);
    } else if (auto value = ValueOf(line, "fwActionIn:")) {
      rule.fwActionIn = ParseFirewallAction(*value);
    } else if (auto value = ValueOf(line, "fwActionOut:")) {
      rule.fwActionOut = ParseFirewallAction(*value);
    } else if (auto value = ValueOf(line, "containerKind:")) {
      rule.containerKind = ParseContainerKind(*value);
    } else if (auto value = ValueOf(line, "appPath:")) {
      rule.appPath = ParseRuleText(*value);
    } else if (auto value = ValueOf(line, "packageSid:")) {
      rule.packageSid = ParseRuleText(*value);
    } else if (auto value = ValueOf(line, "serviceSid:")) {
      rule.serviceSid = ParseRuleText(*value);
    } else if (auto value = ValueOf(line, "serviceName:")) {
      rule.serviceName = ParseRuleText(*value);
    } else if (auto value = ValueOf(line, "service:")) {
      rule.serviceName = ParseRuleText(*value);
    }
  }

  void LeaveQuotas() {
    inQuotas_ = false;
    zone_ = nullptr;
  }

  // Entries are kept as read, valid or not; the load normalizes the list.
  void FinishEntry() {
    if (entry_) config_.securitySensitiveServices.push_back(std::move(*entry_));
    entry_.reset();
  }

  void FinishRule() {
    if (rule_ && rule_->IsValid()) config_.firewallRules.push_back(std::move(*rule_));
    rule_.reset();
  }

  ServiceConfig config_;
  ConfigParseContext context_;
  bool inQuotas_ = false;
  QuotaZoneSettings* zone_ = nullptr;  // into config_; null while no zone is selected
  bool inServices_ = false;
  std::optional<SensitiveService> entry_;
  std::optional<FirewallRule> rule_;
};

}  // namespace

ServiceConfig ServiceConfig::Parse(std::string_view text) {
  ConfigParser parser(text);
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    parser.ReadLine(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  }
  return parser.Finish();
}

}  // namespace quill
