// The guard of a change that writes an identity's filters before the
// database: until disarmed it puts back the filters the identity had.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "database/app_db.h"
#include "database/app_metadata_record.h"
#include "host/runtime_firewall.h"

namespace quill {

// Construct it before the engine step. It takes down there what it puts
// back: the permits of the identity's grant while one is active, else its
// stored policy's filters (none for a pending one). Putting them back reads
// nothing from the database, which may be the step that failed: the filters
// the step installed are found in the attribution history. Runs once, on
// Run() or on destruction; its own failure is only logged.
// Callers hold firewall.stateLock for the guard's whole life; `database`
// and `firewall` outlive it.
class RuntimeFilterRollback {
 public:
  // Reads the identity's stored policy (may throw, before anything changed).
  RuntimeFilterRollback(RuntimeFirewall& firewall, AppDb& database, std::vector<AppMetadataRecord> members,
                        std::int64_t appIdentityId, std::string_view reason);
  ~RuntimeFilterRollback() { Run(); }
  RuntimeFilterRollback(const RuntimeFilterRollback&) = delete;
  RuntimeFilterRollback& operator=(const RuntimeFilterRollback&) = delete;

  void Run() noexcept;
  // The change is in place: nothing to undo.
  void Disarm() noexcept { armed_ = false; }

 private:
  RuntimeFirewall& firewall_;
  AppDb& database_;
  const std::vector<AppMetadataRecord> members_;
  const std::int64_t appIdentityId_;
  const std::string_view reason_;
  std::int32_t formerInbound_ = 0;
  std::int32_t formerOutbound_ = 0;
  bool armed_ = true;
};

}  // namespace quill
