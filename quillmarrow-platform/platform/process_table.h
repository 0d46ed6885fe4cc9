// The simulated machine's processes: records of a pid, an image and a token,
// not host processes. OpenProcess (platform/process.h), OpenProcessToken
// (platform/process_token.h) and EnumProcesses
// (platform/process_enumeration.h) see them besides the host's own.
//
// Where the table comes from:
//   - a ScopedProcessTable installed in this process (unit tests): its list,
//     as long as it lives;
//   - otherwise, in a process of the simulated machine (QUILL_HOST_SOCKET
//     set): quillhost's table, asked with one `processes` request per
//     RefreshProcessTable (host_protocol.md, "Processes");
//   - otherwise none: the machine has only the host's processes.
//
// Consistency in a process of the machine: CurrentProcessTable is the
// answer of the latest successful refresh, so an enumeration and the opens
// that follow it see one snapshot. A process started on the machine after
// it is unknown until the next refresh; one ended after it still opens,
// with the image and token it had. A failed refresh keeps the previous
// table. Before the first refresh the table is empty.
//
// All calls may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sid.h"
#include "platform/status.h"

namespace quill::platform {

// One process of the machine's table.
struct MachineProcess {
  std::uint32_t processId;
  std::u16string image;  // drive-letter path, C:\...
  Sid user;              // laid out as the first SID of the token's groups
  std::vector<Sid> groups;
  std::vector<Sid> restricted;
  std::optional<Sid> package;  // app container; nothing outside one
};

// A table's processes by id. Shared, never changed once made: a handle keeps
// its record alive after the table is replaced.
using MachineProcessTable = std::map<std::uint32_t, std::shared_ptr<const MachineProcess>>;

// Bounds a table read from quillhost must keep; a longer answer is refused.
inline constexpr std::size_t kMaxMachineProcesses = 65536;
inline constexpr std::size_t kMaxMachineImageLength = 32767;  // UTF-16 units

// A drive-letter path (C:\...) of at most kMaxMachineImageLength units.
bool IsMachineImagePath(std::u16string_view image);

// Installs `processes` as the machine's table for the lifetime of the object
// and restores the previous one after. Throws
// HresultError(ERROR_INVALID_PARAMETER) for pid 0, a pid listed twice or an
// image IsMachineImagePath refuses.
class ScopedProcessTable {
 public:
  explicit ScopedProcessTable(const std::vector<MachineProcess>& processes);
  ~ScopedProcessTable();
  ScopedProcessTable(const ScopedProcessTable&) = delete;
  ScopedProcessTable& operator=(const ScopedProcessTable&) = delete;

 private:
  std::shared_ptr<const MachineProcessTable> previous_;
};

// The table OpenProcess looks in (see above); never null.
std::shared_ptr<const MachineProcessTable> CurrentProcessTable();

// The table an enumeration lists: the installed one, or in a process of the
// machine a fresh answer from quillhost, which becomes CurrentProcessTable.
// Errors (`table` untouched): the connect error
// (ERROR_FAILED_SERVICE_CONTROLLER_CONNECT when nothing listens),
// ERROR_INVALID_DATA for an answer that breaks the protocol or passes the
// bounds above, ERROR_TIMEOUT when quillhost does not answer within 5 s, or
// the error quillhost answered.
Win32Error RefreshProcessTable(std::shared_ptr<const MachineProcessTable>* table);

}  // namespace quill::platform
