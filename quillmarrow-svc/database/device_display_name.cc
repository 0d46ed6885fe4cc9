#include "database/device_display_name.h"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "database/sqlite_access.h"

namespace quill {

namespace {

std::string_view TrimBlanks(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Locale-free, unlike std::isxdigit.
bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : !IsHexDigit(text[i])) return false;
  }
  return true;
}

bool HasNamingCharacter(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    return !(std::isdigit(static_cast<unsigned char>(c)) || c == ' ' || c == '.' || c == ':' || c == '_' ||
             c == '-');
  });
}

// A fact kind: its rank for a row (lower wins), or no value when the row is
// not of the kind. `label` may replace the shown text.
struct Candidate {
  int rank = 0;
  std::string text;
};

std::optional<Candidate> NameFact(const DeviceFact& f) {
  if (f.key == "netbiosName") return Candidate{0, {}};
  if (f.source == "windowsNetApi" && f.key == "serverName") return Candidate{0, {}};
  if (f.source == "llmnr" && f.key == "ptr") return Candidate{0, {}};
  if (f.key == "hostname") return Candidate{1, {}};
  return std::nullopt;
}

std::optional<Candidate> ModelFact(const DeviceFact& f) {
  if (f.key == "modelName") return Candidate{0, {}};
  if (f.key == "model") return Candidate{1, {}};
  if (f.key == "modelNumber") return Candidate{2, {}};
  return std::nullopt;
}

std::optional<Candidate> FriendlyNameFact(const DeviceFact& f) {
  if (f.key == "friendlyName") return Candidate{0, {}};
  if (f.key == "deviceName") return Candidate{1, {}};
  return std::nullopt;
}

// "Printer._ipp._tcp.local" names the instance "Printer".
std::optional<Candidate> MdnsInstanceLabel(const DeviceFact& f) {
  if (f.source != "mdns" || f.key != "service") return std::nullopt;
  const std::string lower = Lower(f.value);
  const std::size_t mark = f.value.find("._", 1);
  if (mark == std::string::npos || (lower.find("._tcp.") == std::string::npos &&
                                    lower.find("._udp.") == std::string::npos)) {
    return std::nullopt;
  }
  const std::string_view label = TrimBlanks(std::string_view(f.value).substr(0, mark));
  if (!HasNamingCharacter(label)) return std::nullopt;
  return Candidate{0, std::string(label)};
}

using FactKind = std::optional<Candidate> (*)(const DeviceFact&);

// The best shown text of the kind among the facts (of the best address
// only, when asked), by rank, then evidence, then age.
std::string BestOfKind(const std::vector<DeviceFact>& facts, FactKind kind, bool bestAddressOnly) {
  const DeviceFact* best = nullptr;
  Candidate bestCandidate;
  for (const DeviceFact& fact : facts) {
    if (bestAddressOnly && !fact.fromBestAddress) continue;
    if (!PassesDisplayTest(fact.value)) continue;
    std::optional<Candidate> candidate = kind(fact);
    if (!candidate) continue;
    const bool better =
        best == nullptr || candidate->rank < bestCandidate.rank ||
        (candidate->rank == bestCandidate.rank &&
         (fact.evidenceLevel > best->evidenceLevel ||
          (fact.evidenceLevel == best->evidenceLevel && fact.createdTime > best->createdTime)));
    if (better) {
      best = &fact;
      bestCandidate = std::move(*candidate);
    }
  }
  if (best == nullptr) return {};
  return bestCandidate.text.empty() ? std::string(TrimBlanks(best->value)) : bestCandidate.text;
}

}  // namespace

bool PassesDisplayTest(std::string_view value, bool allowLocalUuid) {
  const std::string_view trimmed = TrimBlanks(value);
  if (trimmed.empty()) return false;
  const std::string lower = Lower(trimmed);
  for (std::string_view prefix : {"uuid:", "urn:", "http://", "https://"}) {
    if (StartsWith(lower, prefix)) return false;
  }
  if (trimmed.front() == '_') return false;
  std::string_view bare = lower;
  while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  if (IsUuid(bare)) return false;
  if (!allowLocalUuid && bare.size() == 42 && bare.substr(36) == ".local" && IsUuid(bare.substr(0, 36))) {
    return false;
  }
  return HasNamingCharacter(trimmed);
}

std::string ComposeDeviceDisplayName(std::string_view bestName, std::string_view bestModel,
                                     const std::vector<DeviceFact>& facts) {
  if (!bestName.empty()) return std::string(bestName);
  for (FactKind kind : {NameFact, ModelFact}) {
    if (std::string text = BestOfKind(facts, kind, true); !text.empty()) return text;
  }
  if (PassesDisplayTest(bestModel, true)) return std::string(bestModel);
  for (FactKind kind : {FriendlyNameFact, MdnsInstanceLabel}) {
    if (std::string text = BestOfKind(facts, kind, true); !text.empty()) return text;
  }
  for (FactKind kind : {NameFact, ModelFact, FriendlyNameFact, MdnsInstanceLabel}) {
    if (std::string text = BestOfKind(facts, kind, false); !text.empty()) return text;
  }
  return {};
}

std::string ComposeDeviceModel(std::string_view bestModel, const std::vector<DeviceFact>& facts) {
  if (PassesDisplayTest(bestModel, true)) return std::string(bestModel);
  for (bool bestAddressOnly : {true, false}) {
    if (std::string text = BestOfKind(facts, ModelFact, bestAddressOnly); !text.empty()) return text;
  }
  return {};
}

std::string ComposeDeviceManufacturer(std::string_view bestManufacturer, const std::vector<DeviceFact>& facts) {
  if (!bestManufacturer.empty()) return std::string(bestManufacturer);
  for (bool bestAddressOnly : {true, false}) {
    const DeviceFact* best = nullptr;
    for (const DeviceFact& fact : facts) {
      if (fact.key != "manufacturer" || fact.value.empty() || (bestAddressOnly && !fact.fromBestAddress)) continue;
      if (best == nullptr || fact.evidenceLevel > best->evidenceLevel ||
          (fact.evidenceLevel == best->evidenceLevel && fact.createdTime > best->createdTime)) {
        best = &fact;
      }
    }
    if (best != nullptr) return best->value;
  }
  return {};
}

DeviceTexts ReadDeviceTexts(sqlite3* db, std::int64_t deviceId) {
  Statement device(db,
                   "SELECT COALESCE(bestName, ''), COALESCE(bestModel, ''), COALESCE(bestManufacturer, '') "
                   "FROM localDevices WHERE id = ?1;",
                   u"Failed to prepare device texts");
  device.BindInt64(1, deviceId, u"Failed to bind device texts");
  if (!device.Step(u"Failed to read device texts")) return {};
  const std::string bestName = device.ColumnUtf8(0);
  const std::string bestModel = device.ColumnUtf8(1);
  const std::string bestManufacturer = device.ColumnUtf8(2);

  Statement rows(db,
                 "SELECT m.source, m.key, m.value, m.evidenceLevel, m.createdTime, "
                 "EXISTS(SELECT 1 FROM localDeviceAddresses a JOIN localDevices d ON d.id = a.deviceId "
                 "WHERE a.id = m.addressId AND a.deviceId = m.deviceId AND a.ipAddr = d.bestIpAddr) "
                 "FROM localDeviceMetadata m WHERE m.deviceId = ?1;",
                 u"Failed to prepare device texts");
  rows.BindInt64(1, deviceId, u"Failed to bind device texts");
  std::vector<DeviceFact> facts;
  while (rows.Step(u"Failed to read device texts")) {
    facts.push_back({rows.ColumnUtf8(0), rows.ColumnUtf8(1), rows.ColumnUtf8(2),
                     static_cast<std::int32_t>(rows.ColumnInt64(3)), rows.ColumnInt64(4), rows.ColumnInt64(5) != 0});
  }
  return {ComposeDeviceDisplayName(bestName, bestModel, facts), ComposeDeviceModel(bestModel, facts),
          ComposeDeviceManufacturer(bestManufacturer, facts)};
}

}  // namespace quill
