// A program on the simulated machine that reads its TCP and UDP tables the
// way the service does: a size query, then the table (at most 4 calls), the
// owner module of each listening row, and for that module's name the
// service lookup (open with query-status rights, query, the account of its
// NT SERVICE SID). One line per row on stdout:
//
//   tcp<4|6> <state> <local>[%scope]:<port> <remote>[%scope]:<port> <pid> <module name>|<module path>
//   udp<4|6> <local>[%scope]:<port> <pid>
//   service <module name> <service state> <domain>\<account>
//
// An unknown module or account is "-"; a service that does not open is
// "service <module name> -".
//
// Exits 1 when a table cannot be read.
#include <cstdint>
#include <iostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/account_lookup.h"
#include "platform/ip_address_text.h"
#include "platform/service_control.h"
#include "platform/sid.h"
#include "platform/tcp_tables.h"
#include "platform/text.h"

namespace {

namespace platform = quill::platform;

constexpr int kMaxCalls = 4;

// The table in `buffer`, read as the service does; false when it cannot be.
template <typename Get>
bool ReadTable(Get get, std::uint16_t family, std::vector<std::uint64_t>* buffer, std::span<const std::byte>* table) {
  std::uint32_t size = 0;
  for (int call = 0; call < kMaxCalls; ++call) {
    const auto bytes = std::as_writable_bytes(std::span(*buffer));
    const platform::Win32Error error = get(family, bytes, &size);
    if (error == platform::ERROR_SUCCESS) {
      *table = bytes.first(size);
      return true;
    }
    if (error != platform::ERROR_INSUFFICIENT_BUFFER) return false;
    buffer->assign(size / sizeof(std::uint64_t) + 1, 0);
  }
  return false;
}

// `address` holds 4 bytes for family 4, else 16.
std::string Endpoint(int family, const void* address, std::uint32_t scopeId, std::uint32_t portField) {
  const auto* bytes = static_cast<const std::uint8_t*>(address);
  const std::u16string text = family == 4 ? platform::Ipv4AddressToString(std::span<const std::uint8_t, 4>(bytes, 4))
                                          : platform::Ipv6AddressToString(std::span<const std::uint8_t, 16>(bytes, 16));
  const auto* port = reinterpret_cast<const std::uint8_t*>(&portField);
  std::string endpoint = platform::Utf16ToUtf8(text);
  if (scopeId != 0) {
    // Appended rather than "%" + scope: GCC 12 at -O3 warns falsely (-Wrestrict) inside that operator+.
    endpoint += '%';
    endpoint += std::to_string(scopeId);
  }
  return endpoint + ":" + std::to_string(port[0] << 8 | port[1]);
}

template <typename Row, typename GetModule>
std::string Module(const Row& row, GetModule getModule) {
  std::uint32_t size = 0;
  if (getModule(row, {}, &size) != platform::ERROR_INSUFFICIENT_BUFFER) return "-";
  std::vector<std::uint64_t> buffer(size / sizeof(std::uint64_t) + 1);
  if (getModule(row, std::as_writable_bytes(std::span(buffer)), &size) != platform::ERROR_SUCCESS) return "-";
  const auto* info = reinterpret_cast<const platform::TcpipOwnerModuleBasicInfo*>(buffer.data());
  return platform::Utf16ToUtf8(info->moduleName) + "|" + platform::Utf16ToUtf8(info->modulePath);
}

std::string ServiceAccount(const std::u16string& name) {
  platform::ServiceHandle manager;
  platform::ServiceHandle service;
  platform::ServiceStatusProcess status{};
  if (platform::OpenServiceManager(platform::SC_MANAGER_CONNECT, manager) != platform::ERROR_SUCCESS ||
      platform::OpenService(manager, name, platform::SERVICE_QUERY_STATUS, service) != platform::ERROR_SUCCESS ||
      platform::QueryServiceStatus(service, status) != platform::ERROR_SUCCESS) {
    return "-";
  }
  char16_t account[256];
  char16_t domain[256];
  std::uint32_t accountLength = 256;
  std::uint32_t domainLength = 256;
  platform::SidNameUse use{};
  if (platform::LookupAccountSid(platform::DeriveServiceSid(name), account, &accountLength, domain, &domainLength,
                                 &use) != platform::ERROR_SUCCESS) {
    return std::to_string(status.status.currentState) + " -";
  }
  return std::to_string(status.status.currentState) + " " + platform::Utf16ToUtf8(domain) + "\\" +
         platform::Utf16ToUtf8(account);
}

std::u16string NameOf(const std::string& module) { return platform::Utf8ToUtf16(module.substr(0, module.find('|'))); }

// One line per row; the module names of listening rows go into `listening`.
void PrintRow(const platform::TcpRowOwnerModule& row, std::set<std::u16string>* listening) {
  const std::string module = Module(row, platform::GetOwnerModuleFromTcpRow);
  std::cout << "tcp4 " << row.state << " " << Endpoint(4, &row.localAddress, 0, row.localPort) << " "
            << Endpoint(4, &row.remoteAddress, 0, row.remotePort) << " " << row.owningPid << " " << module
            << "\n";
  if (row.state == platform::MIB_TCP_STATE_LISTEN && module != "-") listening->insert(NameOf(module));
}

void PrintRow(const platform::Tcp6RowOwnerModule& row, std::set<std::u16string>* listening) {
  const std::string module = Module(row, platform::GetOwnerModuleFromTcp6Row);
  std::cout << "tcp6 " << row.state << " " << Endpoint(6, row.localAddress, row.localScopeId, row.localPort)
            << " " << Endpoint(6, row.remoteAddress, row.remoteScopeId, row.remotePort) << " "
            << row.owningPid << " " << module << "\n";
  if (row.state == platform::MIB_TCP_STATE_LISTEN && module != "-") listening->insert(NameOf(module));
}

void PrintRow(const platform::UdpRowOwnerPid& row, std::set<std::u16string>*) {
  std::cout << "udp4 " << Endpoint(4, &row.localAddress, 0, row.localPort) << " " << row.owningPid << "\n";
}

void PrintRow(const platform::Udp6RowOwnerPid& row, std::set<std::u16string>*) {
  std::cout << "udp6 " << Endpoint(6, row.localAddress, row.localScopeId, row.localPort) << " "
            << row.owningPid << "\n";
}

template <typename Row, typename Get>
bool PrintTable(Get get, std::uint16_t family, std::set<std::u16string>* listening) {
  std::vector<std::uint64_t> buffer;
  std::span<const std::byte> table;
  if (!ReadTable(get, family, &buffer, &table)) return false;
  for (const Row& row : platform::TableRows<Row>(table)) PrintRow(row, listening);
  return true;
}

}  // namespace

int main() {
  std::set<std::u16string> listening;
  const bool read =
      PrintTable<platform::TcpRowOwnerModule>(platform::GetTcpTableWithOwnerModules, platform::kAfInet, &listening) &&
      PrintTable<platform::Tcp6RowOwnerModule>(platform::GetTcpTableWithOwnerModules, platform::kAfInet6,
                                               &listening) &&
      PrintTable<platform::UdpRowOwnerPid>(platform::GetUdpTableWithOwnerPids, platform::kAfInet, &listening) &&
      PrintTable<platform::Udp6RowOwnerPid>(platform::GetUdpTableWithOwnerPids, platform::kAfInet6, &listening);
  if (!read) {
    std::cerr << "tcp_table_client: a table could not be read\n";
    return 1;
  }
  for (const std::u16string& name : listening) {
    std::cout << "service " << platform::Utf16ToUtf8(name) << " " << ServiceAccount(name) << "\n";
  }
  return 0;
}
