// The simulated machine's processes: the scenario's `processes` and those
// the test ops start and end (host_protocol.md, "Processes"). The traffic
// ops classify with these records, and the machine's programs enumerate
// them (platform/process_table.h is their side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/status.h"
#include "quillhost/scenario.h"

namespace quill::host {

// Thread-safe: the connections' workers read and change it at once.
class ProcessTable {
 public:
  // A table this full refuses more processes.
  static constexpr std::size_t kMaxProcesses = 65536;

  // `users` name the accounts startProcess takes by name.
  ProcessTable(const std::vector<ScenarioProcess>& processes, std::vector<ScenarioUser> users);
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  const std::vector<ScenarioUser>& Users() const { return users_; }

  // ERROR_ALREADY_EXISTS for a pid in use, ERROR_NO_SYSTEM_RESOURCES when
  // the table holds kMaxProcesses.
  platform::Win32Error Add(ScenarioProcess process);
  // ERROR_NOT_FOUND for a pid the table does not hold.
  platform::Win32Error Remove(std::uint64_t processId);
  std::optional<ScenarioProcess> Find(std::uint64_t processId) const;
  // Every process, in ascending id order.
  std::vector<ScenarioProcess> Snapshot() const;

 private:
  const std::vector<ScenarioUser> users_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, ScenarioProcess> processes_;  // guarded by mutex_
};

}  // namespace quill::host
