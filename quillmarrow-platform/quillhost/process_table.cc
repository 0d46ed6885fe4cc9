#include "quillhost/process_table.h"

#include <utility>

namespace quill::host {

ProcessTable::ProcessTable(const std::vector<ScenarioProcess>& processes, std::vector<ScenarioUser> users)
    : users_(std::move(users)) {
  for (const ScenarioProcess& process : processes) processes_.emplace(process.processId, process);
}

platform::Win32Error ProcessTable::Add(ScenarioProcess process) {
  std::lock_guard lock(mutex_);
  if (processes_.contains(process.processId)) return platform::ERROR_ALREADY_EXISTS;
  if (processes_.size() >= kMaxProcesses) return platform::ERROR_NO_SYSTEM_RESOURCES;
  const std::uint64_t id = process.processId;
  processes_.emplace(id, std::move(process));
  return platform::ERROR_SUCCESS;
}

platform::Win32Error ProcessTable::Remove(std::uint64_t processId) {
  std::lock_guard lock(mutex_);
  return processes_.erase(processId) != 0 ? platform::ERROR_SUCCESS : platform::ERROR_NOT_FOUND;
}

std::optional<ScenarioProcess> ProcessTable::Find(std::uint64_t processId) const {
  std::lock_guard lock(mutex_);
  const auto it = processes_.find(processId);
  if (it == processes_.end()) return std::nullopt;
  return it->second;
}

std::vector<ScenarioProcess> ProcessTable::Snapshot() const {
  std::lock_guard lock(mutex_);
  std::vector<ScenarioProcess> processes;
  processes.reserve(processes_.size());
  for (const auto& [id, process] : processes_) processes.push_back(process);
  return processes;
}

}  // namespace quill::host
