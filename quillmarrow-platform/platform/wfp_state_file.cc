#include "platform/wfp_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "platform/fault_injection.h"
#include "platform/guid_text.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

using nlohmann::json;

constexpr char kFileName[] = "wfp-state.json";

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

std::vector<std::uint8_t> FromHex(const std::string& text) {
  if (text.size() % 2 != 0) throw std::invalid_argument("odd hex");
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i < text.size(); i += 2) out.push_back(static_cast<std::uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  return out;
}

std::string Key(const Guid& g) { return GuidToText(g); }
Guid ParseKey(const json& j) {
  auto g = GuidFromText(j.get<std::string>());
  if (!g) throw std::invalid_argument("bad key");
  return *g;
}

json ValueJson(const WfpValue& v) {
  return {{"type", static_cast<std::uint32_t>(v.type)}, {"number", v.number}, {"bytes", ToHex(v.bytes)}};
}
WfpValue ParseValue(const json& j) {
  WfpValue v;
  v.type = static_cast<FwpDataType>(j.at("type").get<std::uint32_t>());
  v.number = j.at("number").get<std::uint64_t>();
  v.bytes = FromHex(j.at("bytes").get<std::string>());
  return v;
}

void PutCommon(json& j, const Guid& key, const WfpDisplayData& d, std::uint32_t flags,
               const std::optional<Guid>& provider) {
  j["key"] = Key(key);
  j["name"] = Utf16ToUtf8(d.name);
  j["description"] = Utf16ToUtf8(d.description);
  j["flags"] = flags;
  if (provider) j["providerKey"] = Key(*provider);
}
WfpDisplayData ParseDisplay(const json& j) {
  return {Utf8ToUtf16(j.at("name").get<std::string>()), Utf8ToUtf16(j.at("description").get<std::string>())};
}
std::optional<Guid> ParseProvider(const json& j) {
  if (!j.contains("providerKey")) return std::nullopt;
  return ParseKey(j.at("providerKey"));
}

json ToJson(const WfpStore& store) {
  json root = {{"version", 1}, {"providers", json::array()}, {"sublayers", json::array()},
               {"callouts", json::array()}, {"filters", json::array()}};
  for (const auto& [k, s] : store.providers) {
    const WfpProvider& p = *s.record;
    if ((p.flags & FWPM_PROVIDER_FLAG_PERSISTENT) == 0) continue;
    json j;
    PutCommon(j, p.providerKey, p.displayData, p.flags, std::nullopt);
    j["serviceName"] = Utf16ToUtf8(p.serviceName);
    root["providers"].push_back(j);
  }
  for (const auto& [k, s] : store.sublayers) {
    const WfpSublayer& l = *s.record;
    if ((l.flags & FWPM_SUBLAYER_FLAG_PERSISTENT) == 0) continue;
    json j;
    PutCommon(j, l.subLayerKey, l.displayData, l.flags, l.providerKey);
    j["weight"] = l.weight;
    root["sublayers"].push_back(j);
  }
  for (const auto& [k, s] : store.callouts) {
    const WfpCallout& c = *s.record;
    if ((c.flags & FWPM_CALLOUT_FLAG_PERSISTENT) == 0) continue;
    json j;
    PutCommon(j, c.calloutKey, c.displayData, c.flags, c.providerKey);
    j["layer"] = Key(c.applicableLayer);
    j["id"] = c.calloutId;
    root["callouts"].push_back(j);
  }
  for (const auto& [id, s] : store.filters) {
    const WfpFilter& f = *s.record;
    if ((f.flags & FWPM_FILTER_FLAG_PERSISTENT) == 0) continue;
    json j;
    PutCommon(j, f.filterKey, f.displayData, f.flags, f.providerKey);
    j["layer"] = Key(f.layerKey);
    j["sublayer"] = Key(f.subLayerKey);
    j["weight"] = ValueJson(f.weight);
    j["conditions"] = json::array();
    for (const WfpCondition& c : f.conditions)
      j["conditions"].push_back({{"field", Key(c.fieldKey)},
                                 {"match", static_cast<std::uint32_t>(c.matchType)},
                                 {"value", ValueJson(c.value)}});
    j["action"] = f.action.type;
    j["calloutKey"] = Key(f.action.calloutKey);
    j["rawContext"] = f.rawContext;
    j["id"] = f.filterId;
    root["filters"].push_back(j);
  }
  return root;
}

// Adds the objects in order (providers first), each checked like an
// addition, so a file that names a missing object is refused.
void FromJson(const json& root, WfpStore& store) {
  if (root.at("version").get<int>() != 1) throw std::invalid_argument("version");
  for (const json& j : root.at("providers")) {
    WfpProvider p{ParseKey(j.at("key")), ParseDisplay(j), j.at("flags").get<std::uint32_t>(),
                  Utf8ToUtf16(j.at("serviceName").get<std::string>())};
    if (Failed(store.AddProvider(p, 0, false))) throw std::invalid_argument("provider");
  }
  for (const json& j : root.at("sublayers")) {
    WfpSublayer l{ParseKey(j.at("key")), ParseDisplay(j), j.at("flags").get<std::uint32_t>(), ParseProvider(j),
                  j.at("weight").get<std::uint16_t>()};
    if (Failed(store.AddSublayer(l, 0, false))) throw std::invalid_argument("sublayer");
  }
  for (const json& j : root.at("callouts")) {
    WfpCallout c{ParseKey(j.at("key")), ParseDisplay(j), j.at("flags").get<std::uint32_t>(), ParseProvider(j),
                 ParseKey(j.at("layer")), 0};
    const auto savedId = j.at("id").get<std::uint32_t>();
    if (savedId == 0 || store.FindCalloutById(savedId) != nullptr) throw std::invalid_argument("callout id");
    store.calloutIds.free.insert(savedId);  // the lowest free id is taken next: make it this one
    std::uint32_t id = 0;
    if (Failed(store.AddCallout(c, 0, false, id)) || id != savedId) throw std::invalid_argument("callout");
  }
  for (const json& j : root.at("filters")) {
    WfpFilter f;
    f.filterKey = ParseKey(j.at("key"));
    f.displayData = ParseDisplay(j);
    f.flags = j.at("flags").get<std::uint32_t>();
    f.providerKey = ParseProvider(j);
    f.layerKey = ParseKey(j.at("layer"));
    f.subLayerKey = ParseKey(j.at("sublayer"));
    f.weight = ParseValue(j.at("weight"));
    for (const json& c : j.at("conditions"))
      f.conditions.push_back({ParseKey(c.at("field")), static_cast<FwpMatchType>(c.at("match").get<std::uint32_t>()),
                              ParseValue(c.at("value"))});
    f.action = {j.at("action").get<std::uint32_t>(), ParseKey(j.at("calloutKey"))};
    f.rawContext = j.at("rawContext").get<std::uint64_t>();
    const auto id = j.at("id").get<std::uint64_t>();
    WfpFilter completed;
    if (id == 0 || store.filters.contains(id) || Failed(store.PrepareFilter(f, 0, false, completed)))
      throw std::invalid_argument("filter");
    completed.filterId = id;
    store.InsertFilter(std::move(completed), 0);
  }
}

// Ids below the highest restored one that no object holds are free again.
void RebuildAllocators(WfpStore& store) {
  store.filterIds = {};
  if (!store.filters.empty()) store.filterIds.next = store.filters.rbegin()->first + 1;
  for (std::uint64_t id = 1; id < store.filterIds.next; ++id)
    if (!store.filters.contains(id)) store.filterIds.free.insert(id);
  std::set<std::uint32_t> used;
  for (const auto& [k, c] : store.callouts) used.insert(c.record->calloutId);
  store.calloutIds = {};
  if (!used.empty()) store.calloutIds.next = *used.rbegin() + 1;
  for (std::uint32_t id = 1; id < store.calloutIds.next; ++id)
    if (!used.contains(id)) store.calloutIds.free.insert(id);
}

Win32Error WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
    }
    done += static_cast<std::size_t>(n);
  }
  return ::fsync(fd) == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

}  // namespace

Win32Error SaveWfpState(const std::filesystem::path& folder, const WfpStore& store) {
  const std::filesystem::path target = folder / kFileName;
  if (Win32Error fault = InjectedFault("wfp.state.save", Utf8ToUtf16(target.string())); fault != ERROR_SUCCESS)
    return fault;
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return ERROR_PATH_NOT_FOUND;
  const std::filesystem::path temp = folder / (std::string(kFileName) + ".tmp");
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_ACCESS_DENIED;
  Win32Error error = WriteAll(fd, ToJson(store).dump(1));
  if (::close(fd) != 0 && error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
  if (error == ERROR_SUCCESS && ::rename(temp.c_str(), target.c_str()) != 0) error = ERROR_WRITE_FAULT;
  if (error != ERROR_SUCCESS) ::unlink(temp.c_str());
  return error;
}

Win32Error LoadWfpState(const std::filesystem::path& folder, WfpStore& store) {
  std::error_code ec;
  if (!std::filesystem::exists(folder / kFileName, ec)) return ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  std::ifstream in(folder / kFileName, std::ios::binary);
  if (!in) return ERROR_ACCESS_DENIED;
  std::stringstream text;
  text << in.rdbuf();
  return ParseWfpState(text.str(), store);
}

Win32Error ParseWfpState(std::string_view text, WfpStore& store) {
  WfpStore loaded = store;
  try {
    FromJson(json::parse(text), loaded);
  } catch (const std::exception&) {
    return ERROR_INVALID_DATA;
  }
  RebuildAllocators(loaded);
  loaded.changes.clear();
  loaded.persistentChanged = false;
  store = std::move(loaded);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
