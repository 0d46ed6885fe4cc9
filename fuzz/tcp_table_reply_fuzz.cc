// A program's readers of quillhost's tcpTable and udpTable answers: one JSON
// object per line, its "rows" read as a table of each family. No answer may
// crash a reader, and a table a reader accepts has a row for every entry,
// each within the bounds the table's layout needs.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "platform/tcp_tables_host.h"

namespace {

using nlohmann::json;
using quill::fuzz::Check;
namespace platform = quill::platform;

void ReadRows(const json& rows, std::uint16_t family) {
  if (const auto tcp = platform::TcpConnectionsFromJson(rows, family)) {
    Check(tcp->size() == rows.size() && tcp->size() <= platform::kMaxConnectionRows);
    for (const auto& row : *tcp) {
      Check(row.family == family && row.state >= platform::MIB_TCP_STATE_CLOSED &&
            row.state <= platform::MIB_TCP_STATE_DELETE_TCB);
      Check(family == platform::kAfInet6 || (row.localScopeId == 0 && row.remoteScopeId == 0));
      Check(!row.module || (row.module->name.size() <= platform::kMaxOwnerModuleTextLength &&
                            row.module->path.size() <= platform::kMaxOwnerModuleTextLength));
    }
  }
  if (const auto udp = platform::UdpEndpointsFromJson(rows, family)) {
    Check(udp->size() == rows.size());
    for (const auto& row : *udp) Check(row.family == family && (family == platform::kAfInet6 || row.localScopeId == 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const json frame = json::parse(text.substr(0, end), nullptr, false);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!frame.is_object() || !frame.contains("rows")) continue;
    ReadRows(frame["rows"], platform::kAfInet);
    ReadRows(frame["rows"], platform::kAfInet6);
  }
  return 0;
}
