#include "platform/tcp_tables.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/host_protocol.h"
#include "platform/tcp_tables_host.h"

namespace quill::platform {

struct ScopedConnectionTables::State {
  std::vector<MachineTcpConnection> tcp;
  std::vector<MachineUdpEndpoint> udp;
  Win32Error failure = ERROR_SUCCESS;
  std::uint32_t failuresLeft = 0;
};

namespace {

std::mutex tables_mutex;
ScopedConnectionTables::State* installed = nullptr;  // guarded by tables_mutex

// The owner modules of the rows laid out in this process, by the key a
// row's owningModuleInfo[0] carries (0: none). Keys are never reused, so a
// forgotten module is not mistaken for a newer one.
class OwnerModuleStore {
 public:
  // Rows of this many distinct modules are remembered; the next one starts
  // afresh.
  static constexpr std::size_t kMaxModules = 65536;

  std::uint64_t KeyOf(const OwnerModule& module) {
    std::lock_guard lock(mutex_);
    const auto known = keys_.find({module.name, module.path});
    if (known != keys_.end()) return known->second;
    if (keys_.size() >= kMaxModules) {
      keys_.clear();
      modules_.clear();
    }
    const std::uint64_t key = nextKey_++;
    const auto stored = keys_.emplace(std::make_pair(module.name, module.path), key).first;
    modules_.emplace(key, &stored->first);
    return key;
  }

  std::optional<OwnerModule> Find(std::uint64_t key) const {
    std::lock_guard lock(mutex_);
    const auto found = modules_.find(key);
    if (found == modules_.end()) return std::nullopt;
    return OwnerModule{found->second->first, found->second->second};
  }

 private:
  using Texts = std::pair<std::u16string, std::u16string>;  // name, path
  mutable std::mutex mutex_;
  std::map<Texts, std::uint64_t> keys_;
  std::map<std::uint64_t, const Texts*> modules_;  // into keys_
  std::uint64_t nextKey_ = 1;
};

OwnerModuleStore& Modules() {
  static OwnerModuleStore store;
  return store;
}

// A port in network order in the low 16 bits of its field.
std::uint32_t PortField(std::uint16_t port) {
  const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(port >> 8), static_cast<std::uint8_t>(port), 0, 0};
  std::uint32_t field = 0;
  std::memcpy(&field, bytes, sizeof field);
  return field;
}

std::uint32_t Ipv4Field(const std::array<std::uint8_t, 16>& address) {
  std::uint32_t field = 0;
  std::memcpy(&field, address.data(), sizeof field);
  return field;
}

std::uint64_t ModuleKey(const std::optional<OwnerModule>& module) { return module ? Modules().KeyOf(*module) : 0; }

TcpRowOwnerModule Ipv4Row(const MachineTcpConnection& c) {
  TcpRowOwnerModule row{};
  row.state = c.state;
  row.localAddress = Ipv4Field(c.localAddress);
  row.localPort = PortField(c.localPort);
  row.remoteAddress = Ipv4Field(c.remoteAddress);
  row.remotePort = PortField(c.remotePort);
  row.owningPid = c.processId;
  row.owningModuleInfo[0] = ModuleKey(c.module);
  return row;
}

Tcp6RowOwnerModule Ipv6Row(const MachineTcpConnection& c) {
  Tcp6RowOwnerModule row{};
  std::memcpy(row.localAddress, c.localAddress.data(), sizeof row.localAddress);
  row.localScopeId = c.localScopeId;
  row.localPort = PortField(c.localPort);
  std::memcpy(row.remoteAddress, c.remoteAddress.data(), sizeof row.remoteAddress);
  row.remoteScopeId = c.remoteScopeId;
  row.remotePort = PortField(c.remotePort);
  row.state = c.state;
  row.owningPid = c.processId;
  row.owningModuleInfo[0] = ModuleKey(c.module);
  return row;
}

UdpRowOwnerPid Ipv4Row(const MachineUdpEndpoint& e) {
  return {Ipv4Field(e.localAddress), PortField(e.localPort), e.processId};
}

Udp6RowOwnerPid Ipv6Row(const MachineUdpEndpoint& e) {
  Udp6RowOwnerPid row{};
  std::memcpy(row.localAddress, e.localAddress.data(), sizeof row.localAddress);
  row.localScopeId = e.localScopeId;
  row.localPort = PortField(e.localPort);
  row.owningPid = e.processId;
  return row;
}

// The installed table's rows of `family`, or quillhost's, or none.
template <typename Entry, typename Ask>
Win32Error ReadTable(std::vector<Entry> ScopedConnectionTables::State::*table, std::uint16_t family, Ask ask,
                     std::vector<Entry>* rows) {
  {
    std::lock_guard lock(tables_mutex);
    if (installed != nullptr) {
      if (installed->failuresLeft > 0) {
        --installed->failuresLeft;
        return installed->failure;
      }
      for (const Entry& entry : installed->*table) {
        if (entry.family == family) rows->push_back(entry);
      }
      return ERROR_SUCCESS;
    }
  }
  const std::string socketPath = host_protocol::HostSocketPathFromEnvironment();
  return socketPath.empty() ? ERROR_SUCCESS : ask(socketPath, family, rows);
}

// Lays `rows` out as a table of Row in `buffer`.
template <typename Row, typename Entry>
Win32Error LayOut(const std::vector<Entry>& rows, Row (*rowOf)(const Entry&), std::span<std::byte> buffer,
                  std::uint32_t* size) {
  const std::size_t needed = kTableRowsOffset<Row> + rows.size() * sizeof(Row);
  *size = static_cast<std::uint32_t>(needed);
  if (buffer.size() < needed) return ERROR_INSUFFICIENT_BUFFER;
  std::memset(buffer.data(), 0, needed);
  const auto count = static_cast<std::uint32_t>(rows.size());
  std::memcpy(buffer.data(), &count, sizeof count);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row row = rowOf(rows[i]);
    std::memcpy(buffer.data() + kTableRowsOffset<Row> + i * sizeof(Row), &row, sizeof row);
  }
  return ERROR_SUCCESS;
}

template <typename Row4, typename Row6, typename Entry, typename Ask>
Win32Error GetTable(std::vector<Entry> ScopedConnectionTables::State::*table, Ask ask, std::uint16_t family,
                    std::span<std::byte> buffer, std::uint32_t* size) {
  if (size == nullptr || (family != kAfInet && family != kAfInet6)) return ERROR_INVALID_PARAMETER;
  const std::size_t alignment = family == kAfInet ? alignof(Row4) : alignof(Row6);
  if (!buffer.empty() && reinterpret_cast<std::uintptr_t>(buffer.data()) % alignment != 0) return ERROR_NOACCESS;
  std::vector<Entry> rows;
  if (const Win32Error error = ReadTable(table, family, ask, &rows); error != ERROR_SUCCESS) return error;
  if (family == kAfInet) return LayOut<Row4, Entry>(rows, Ipv4Row, buffer, size);
  return LayOut<Row6, Entry>(rows, Ipv6Row, buffer, size);
}

Win32Error GetOwnerModule(std::uint64_t key, std::span<std::byte> buffer, std::uint32_t* size) {
  if (size == nullptr) return ERROR_INVALID_PARAMETER;
  if (!buffer.empty() && reinterpret_cast<std::uintptr_t>(buffer.data()) % alignof(TcpipOwnerModuleBasicInfo) != 0) {
    return ERROR_NOACCESS;
  }
  const auto module = Modules().Find(key);
  if (!module) return ERROR_NOT_FOUND;
  const std::size_t nameBytes = (module->name.size() + 1) * sizeof(char16_t);
  const std::size_t pathBytes = (module->path.size() + 1) * sizeof(char16_t);
  const std::size_t needed = sizeof(TcpipOwnerModuleBasicInfo) + nameBytes + pathBytes;
  *size = static_cast<std::uint32_t>(needed);
  if (buffer.size() < needed) return ERROR_INSUFFICIENT_BUFFER;
  auto* name = reinterpret_cast<char16_t*>(buffer.data() + sizeof(TcpipOwnerModuleBasicInfo));
  auto* path = reinterpret_cast<char16_t*>(buffer.data() + sizeof(TcpipOwnerModuleBasicInfo) + nameBytes);
  std::copy(module->name.begin(), module->name.end(), name);
  name[module->name.size()] = u'\0';
  std::copy(module->path.begin(), module->path.end(), path);
  path[module->path.size()] = u'\0';
  const TcpipOwnerModuleBasicInfo info{name, path};
  std::memcpy(buffer.data(), &info, sizeof info);
  return ERROR_SUCCESS;
}

}  // namespace

Win32Error GetTcpTableWithOwnerModules(std::uint16_t family, std::span<std::byte> buffer, std::uint32_t* size) {
  return GetTable<TcpRowOwnerModule, Tcp6RowOwnerModule>(&ScopedConnectionTables::State::tcp, AskMachineTcpTable,
                                                         family, buffer, size);
}

Win32Error GetUdpTableWithOwnerPids(std::uint16_t family, std::span<std::byte> buffer, std::uint32_t* size) {
  return GetTable<UdpRowOwnerPid, Udp6RowOwnerPid>(&ScopedConnectionTables::State::udp, AskMachineUdpTable, family,
                                                   buffer, size);
}

Win32Error GetOwnerModuleFromTcpRow(const TcpRowOwnerModule& row, std::span<std::byte> buffer, std::uint32_t* size) {
  return GetOwnerModule(row.owningModuleInfo[0], buffer, size);
}

Win32Error GetOwnerModuleFromTcp6Row(const Tcp6RowOwnerModule& row, std::span<std::byte> buffer,
                                     std::uint32_t* size) {
  return GetOwnerModule(row.owningModuleInfo[0], buffer, size);
}

ScopedConnectionTables::ScopedConnectionTables(std::vector<MachineTcpConnection> tcp,
                                               std::vector<MachineUdpEndpoint> udp)
    : state_(std::make_unique<State>()) {
  state_->tcp = std::move(tcp);
  state_->udp = std::move(udp);
  std::lock_guard lock(tables_mutex);
  previous_ = std::exchange(installed, state_.get());
}

ScopedConnectionTables::~ScopedConnectionTables() {
  std::lock_guard lock(tables_mutex);
  installed = previous_;
}

void ScopedConnectionTables::FailNext(Win32Error error, std::uint32_t count) {
  std::lock_guard lock(tables_mutex);
  state_->failure = error;
  state_->failuresLeft = count;
}

}  // namespace quill::platform
