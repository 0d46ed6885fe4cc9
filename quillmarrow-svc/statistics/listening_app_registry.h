// The programs of listening sockets that the driver never reported (it
// sees only traffic): each gets an application row the first time it is
// seen, remembered by its SID and path for as long as the service runs.
// Thread-safe: its own lock, taken without the statistics lock.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "statistics/service_contact.h"

namespace quill {

class AppDb;

class ListeningAppRegistry {
 public:
  // Fills appId and appIdentityId of each listening row that has none,
  // registering the programs not seen before. Returns the application ids
  // registered now (the caller wakes the metadata resolver and announces
  // the list for them). Throws database errors, having changed no row.
  std::vector<std::int64_t> Register(std::vector<ServiceContact>& rows, AppDb& database);

 private:
  struct Candidate {
    std::size_t row = 0;
    std::u16string key;
  };
  struct KeyHash {
    std::size_t operator()(const std::u16string& key) const;
  };

  std::vector<Candidate> Candidates(const std::vector<ServiceContact>& rows) const;
  std::vector<std::int64_t> RegisterNew(const std::vector<ServiceContact>& rows,
                                        const std::vector<Candidate>& candidates, AppDb& database);
  void FillIds(std::vector<ServiceContact>& rows, const std::vector<Candidate>& candidates, AppDb& database);
  bool Knows(const std::u16string& key) const;

  mutable std::mutex mutex_;
  std::unordered_map<std::u16string, std::int64_t, KeyHash> appIds_;  // mutex_
};

}  // namespace quill
