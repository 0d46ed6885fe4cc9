#include "platform/wfp_state_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/fault_injection.h"
#include "platform/fd_io.h"
#include "platform/text.h"
#include "platform/wfp_wire.h"

namespace quill::platform {

namespace {

using nlohmann::json;

constexpr char kFileName[] = "wfp-state.json";

// The objects are written in the engine's wire form; a record that does not
// read back refuses the whole file.
template <typename Record>
Record Required(std::optional<Record> record) {
  if (!record) throw std::invalid_argument("record");
  return std::move(*record);
}

template <typename Map, typename Persistent>
json PersistentRecords(const Map& records, Persistent persistent) {
  json list = json::array();
  for (const auto& entry : records)
    if (persistent(*entry.second.record)) list.push_back(wfp_wire::ToJson(*entry.second.record));
  return list;
}

json ToJson(const WfpStore& store) {
  return {{"version", 1},
          {"providers", PersistentRecords(store.providers,
                                          [](const WfpProvider& p) { return (p.flags & FWPM_PROVIDER_FLAG_PERSISTENT) != 0; })},
          {"sublayers", PersistentRecords(store.sublayers,
                                          [](const WfpSublayer& l) { return (l.flags & FWPM_SUBLAYER_FLAG_PERSISTENT) != 0; })},
          {"callouts", PersistentRecords(store.callouts,
                                         [](const WfpCallout& c) { return (c.flags & FWPM_CALLOUT_FLAG_PERSISTENT) != 0; })},
          {"filters", PersistentRecords(store.filters,
                                        [](const WfpFilter& f) { return (f.flags & FWPM_FILTER_FLAG_PERSISTENT) != 0; })}};
}

// Adds the objects in order (providers first), each checked like an
// addition, so a file that names a missing object is refused.
void FromJson(const json& root, WfpStore& store) {
  const json& version = root.at("version");
  if (!version.is_number() || version.get<double>() != 1.0) throw std::invalid_argument("version");
  for (const json& j : root.at("providers")) {
    if (Failed(store.AddProvider(Required(wfp_wire::ProviderFromJson(j)), 0, false)))
      throw std::invalid_argument("provider");
  }
  for (const json& j : root.at("sublayers")) {
    if (Failed(store.AddSublayer(Required(wfp_wire::SublayerFromJson(j)), 0, false)))
      throw std::invalid_argument("sublayer");
  }
  for (const json& j : root.at("callouts")) {
    const WfpCallout c = Required(wfp_wire::CalloutFromJson(j));
    const std::uint32_t savedId = c.calloutId;
    if (savedId == 0 || savedId > kMaxWfpStateId || store.FindCalloutById(savedId) != nullptr)
      throw std::invalid_argument("callout id");
    store.calloutIds.free.insert(savedId);  // the lowest free id is taken next: make it this one
    std::uint32_t id = 0;
    if (Failed(store.AddCallout(c, 0, false, id)) || id != savedId) throw std::invalid_argument("callout");
  }
  for (const json& j : root.at("filters")) {
    const WfpFilter f = Required(wfp_wire::FilterFromJson(j));
    WfpFilter completed;
    if (f.filterId == 0 || f.filterId > kMaxWfpStateId || store.filters.contains(f.filterId) ||
        Failed(store.PrepareFilter(f, 0, false, completed)))
      throw std::invalid_argument("filter");
    completed.filterId = f.filterId;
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

Win32Error WriteDurably(int fd, const std::string& text) {
  if (const int error = WriteAll(fd, text); error != 0) return error == ENOSPC ? ERROR_DISK_FULL : ERROR_WRITE_FAULT;
  return ::fsync(fd) == 0 ? ERROR_SUCCESS : ERROR_WRITE_FAULT;
}

// The file's text, or nullopt for a file larger than the cap; read in pieces
// so that a file that grows meanwhile is not read without bound.
std::optional<std::string> ReadCapped(std::ifstream& in) {
  std::string text;
  char piece[16 * 1024];
  while (in.read(piece, sizeof(piece)) || in.gcount() > 0) {
    if (text.size() + static_cast<std::size_t>(in.gcount()) > kMaxWfpStateFileBytes) return std::nullopt;
    text.append(piece, static_cast<std::size_t>(in.gcount()));
  }
  return text;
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
  Win32Error error = WriteDurably(fd, ToJson(store).dump(1));
  if (::close(fd) != 0 && error == ERROR_SUCCESS) error = ERROR_WRITE_FAULT;
  if (error == ERROR_SUCCESS && ::rename(temp.c_str(), target.c_str()) != 0) error = ERROR_WRITE_FAULT;
  if (error != ERROR_SUCCESS) ::unlink(temp.c_str());
  return error;
}

Win32Error LoadWfpState(const std::filesystem::path& folder, WfpStore& store) {
  std::error_code ec;
  if (!std::filesystem::exists(folder / kFileName, ec)) return ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
  const auto size = std::filesystem::file_size(folder / kFileName, ec);
  if (!ec && size > kMaxWfpStateFileBytes) return ERROR_INVALID_DATA;
  std::ifstream in(folder / kFileName, std::ios::binary);
  if (!in) return ERROR_ACCESS_DENIED;
  const auto text = ReadCapped(in);
  if (!text) return ERROR_INVALID_DATA;
  if (in.bad()) return ERROR_ACCESS_DENIED;
  return ParseWfpState(*text, store);
}

Win32Error ParseWfpState(std::string_view text, WfpStore& store) {
  if (text.size() > kMaxWfpStateFileBytes) return ERROR_INVALID_DATA;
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
