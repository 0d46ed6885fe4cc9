#include "database/device_evidence.h"

#include <fmt/format.h>

#include "database/db_text.h"
#include "platform/text.h"

namespace quill {

namespace {

bool NamesServiceInstance(std::string_view value) {
  const std::string lower = platform::AsciiLower(TrimWhitespace(value));
  return !lower.starts_with('_') &&
         (lower.find("._tcp") != std::string::npos || lower.find("._udp") != std::string::npos);
}

constexpr char kNameKeys[] =
    "'hostname', 'netbiosname', 'devicename', 'friendlyname', 'servername', 'workstationname', 'model', "
    "'modelname', 'modelnumber', 'srvtarget'";

// The UUID remainder of a WS-Discovery value: 36 characters in 8-4-4-4-12.
std::string UuidShapeSql(std::string_view rest) {
  return fmt::format(
      "(length({0}) = 36 AND substr({0}, 9, 1) = '-' AND substr({0}, 14, 1) = '-' AND substr({0}, 19, 1) = '-' "
      "AND substr({0}, 24, 1) = '-')",
      rest);
}

// The strong SSDP and WS-Discovery forms over lower-cased trimmed s and k
// and the lower-cased left-trimmed value v.
std::string StrongProtocolFormSql(const std::string& s, const std::string& k, const std::string& v) {
  return fmt::format(
      "(({0} = 'ssdp' AND {1} IN ('usn', 'udn') AND substr({2}, 1, 5) = 'uuid:') OR ({0} = 'wsdiscovery' AND "
      "{1} IN ('endpoint', 'endpointaddress', 'endpointid') AND ((substr({2}, 1, 5) = 'uuid:' AND {3}) OR "
      "(substr({2}, 1, 9) = 'urn:uuid:' AND {4}))))",
      s, k, v, UuidShapeSql(fmt::format("substr({}, 6)", v)), UuidShapeSql(fmt::format("substr({}, 10)", v)));
}

}  // namespace

bool IsDescriptiveAliasFact(const LocalDeviceMetadataFact& fact) {
  if (TrimWhitespace(fact.value).empty()) return false;
  const std::string source = platform::AsciiLower(fact.source);
  const std::string key = platform::AsciiLower(fact.key);
  if (key == "service" && NamesServiceInstance(fact.value)) return true;
  return (source == "mdns" && key == "hostname") || (source == "nbns" && key == "netbiosname") ||
         (source == "windowsnetapi" && (key == "servername" || key == "workstationname")) ||
         (source == "llmnr" && (key == "ptr" || key == "srvtarget"));
}

std::string StrongIdentifierSql(std::string_view source, std::string_view key, std::string_view value, bool trimmed) {
  const std::string s = trimmed ? fmt::format("lower(trim({}))", source) : fmt::format("lower({})", source);
  const std::string k = trimmed ? fmt::format("lower(trim({}))", key) : fmt::format("lower({})", key);
  const std::string v = fmt::format("lower(ltrim({}))", value);
  return fmt::format(
      "(trim(coalesce({0}, '')) <> '' AND trim(coalesce({1}, '')) <> '' AND trim(coalesce({2}, '')) <> '' AND "
      "{3} NOT IN ('run', 'correlation') AND ({3} NOT IN ('ssdp', 'wsdiscovery') OR {4}))",
      source, key, value, s, StrongProtocolFormSql(s, k, v));
}

std::string IdentifyingFactSql(std::string_view source, std::string_view key, std::string_view value) {
  const std::string s = fmt::format("lower(trim({}))", source);
  const std::string k = fmt::format("lower(trim({}))", key);
  const std::string v = fmt::format("lower(ltrim({}))", value);
  return fmt::format(
      "(trim({2}) <> '' AND {3} <> 'reversedns' AND ({4} IN ({5}) OR ({4} IN ('service', 'ptr') AND "
      "substr({6}, 1, 1) <> '_' AND (instr({6}, '._tcp') > 0 OR instr({6}, '._udp') > 0)) OR {7}))",
      source, key, value, s, k, kNameKeys, v, StrongProtocolFormSql(s, k, v));
}

std::string DescriptiveAliasFactSql(std::string_view source, std::string_view key, std::string_view value) {
  return fmt::format(
      "(trim({2}) <> '' AND ((lower({0}) = 'mdns' AND lower({1}) = 'hostname') OR (lower({1}) = 'service' AND "
      "substr(ltrim({2}), 1, 1) <> '_' AND (instr(lower({2}), '._tcp') > 0 OR instr(lower({2}), '._udp') > 0)) OR "
      "(lower({0}) = 'nbns' AND lower({1}) = 'netbiosname') OR (lower({0}) = 'windowsnetapi' AND lower({1}) IN "
      "('servername', 'workstationname')) OR (lower({0}) = 'llmnr' AND lower({1}) IN ('ptr', 'srvtarget'))))",
      source, key, value);
}

}  // namespace quill
