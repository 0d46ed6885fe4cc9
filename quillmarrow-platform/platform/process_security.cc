#include "platform/process_security.h"

#include <mutex>
#include <utility>

#include "platform/sid.h"

namespace quill::platform {
namespace {

struct State {
  std::optional<Acl> dacl;
  Win32Error failRead = ERROR_SUCCESS;
  Win32Error failWrite = ERROR_SUCCESS;
  int writes = 0;
};

Acl StartingDacl() {
  return Acl{{{NO_INHERITANCE, PROCESS_ALL_ACCESS, LocalSystemSid()},
              {NO_INHERITANCE, PROCESS_ALL_ACCESS, BuiltinAdministratorsSid()}}};
}

std::mutex g_mutex;
State& StateLocked() {
  static State state{StartingDacl()};
  return state;
}

}  // namespace

Win32Error ReadOwnProcessDacl(std::optional<Acl>& dacl) {
  std::lock_guard lock(g_mutex);
  State& state = StateLocked();
  if (state.failRead != ERROR_SUCCESS) return std::exchange(state.failRead, ERROR_SUCCESS);
  dacl = state.dacl;
  return ERROR_SUCCESS;
}

Acl MergeGrantAccess(const Acl& acl, std::uint32_t access, std::uint8_t inheritance,
                     const Sid& sid) {
  Acl merged = acl;
  for (auto& entry : merged.entries) {
    if (entry.sid == sid && entry.flags == inheritance) {
      entry.mask |= access;
      return merged;
    }
  }
  merged.entries.push_back({inheritance, access, sid});
  return merged;
}

Win32Error WriteOwnProcessDacl(const Acl& dacl) {
  std::lock_guard lock(g_mutex);
  State& state = StateLocked();
  if (state.failWrite != ERROR_SUCCESS) return std::exchange(state.failWrite, ERROR_SUCCESS);
  state.dacl = dacl;
  ++state.writes;
  return ERROR_SUCCESS;
}

void ProcessSecuritySimulation::Reset() {
  std::lock_guard lock(g_mutex);
  StateLocked() = State{StartingDacl()};
}

void ProcessSecuritySimulation::SetDaclAbsent() {
  std::lock_guard lock(g_mutex);
  StateLocked().dacl.reset();
}

void ProcessSecuritySimulation::FailNextRead(Win32Error error) {
  std::lock_guard lock(g_mutex);
  StateLocked().failRead = error;
}

void ProcessSecuritySimulation::FailNextWrite(Win32Error error) {
  std::lock_guard lock(g_mutex);
  StateLocked().failWrite = error;
}

std::optional<Acl> ProcessSecuritySimulation::CurrentDacl() {
  std::lock_guard lock(g_mutex);
  return StateLocked().dacl;
}

int ProcessSecuritySimulation::WriteCount() {
  std::lock_guard lock(g_mutex);
  return StateLocked().writes;
}

}  // namespace quill::platform
