// Vocabulary of the resolver tests: a store that records every write, a
// manual clock, settings, and a resolver driven turn by turn.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "address_metadata/ip_metadata_resolver.h"
#include "platform/manual_clock.h"

namespace quill::testing {

class RecordingStore final : public IpMetadataStore {
 public:
  bool UpsertIpMetadata(const std::vector<IpMetadataRecord>& records) override {
    std::lock_guard lock(mutex_);
    writes_.push_back(records);
    return !records.empty();
  }
  bool HasFreshIpMetadata(const IpAddressKey& key, std::int64_t) override {
    std::lock_guard lock(mutex_);
    ++freshChecks_;
    return fresh_.contains(key.address);
  }
  void MarkFresh(const IpAddressKey& key) {
    std::lock_guard lock(mutex_);
    fresh_.insert(key.address);
  }
  std::vector<std::vector<IpMetadataRecord>> Writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  int FreshChecks() const {
    std::lock_guard lock(mutex_);
    return freshChecks_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::vector<IpMetadataRecord>> writes_;
  std::set<std::array<std::uint8_t, 16>> fresh_;
  int freshChecks_ = 0;
};

inline ServiceConfig Settings(bool windowsDns, bool reverseDns, std::int32_t pollSeconds = 60,
                              std::int32_t perMinute = 30) {
  ServiceConfig config;
  config.ipMetadataEnabled = true;
  config.dnsCachePollingEnabled = windowsDns;
  config.dnsCachePollingIntervalSeconds = pollSeconds;
  config.reverseDnsEnabled = reverseDns;
  config.reverseDnsMaxLookupsPerMinute = perMinute;
  return config;
}

inline IpAddressKey V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return IpAddressKey{4, {a, b, c, d}};
}

inline IpMetadataRecord EventRecord(const IpAddressKey& key, std::string name) {
  IpMetadataRecord record;
  record.addressFamily = key.addressFamily;
  record.address = key.address;
  record.normalizedName = name;
  record.name = std::move(name);
  record.source = "dnsQuery";
  record.recordType = "A";
  record.confidence = 92;
  record.hitCount = 1;
  return record;
}

// Waits (without a clock: the condition is another thread's) until `done`.
template <typename Done>
bool Eventually(Done&& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace quill::testing
