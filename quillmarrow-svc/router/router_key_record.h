// One router public key as the router storage keeps it.
#pragma once

#include <cstdint>
#include <string>

namespace quill {

struct RouterKeyRecord {
  std::int64_t id = 0;  // 0 while not stored
  std::string mac;
  std::string protocol;
  std::uint16_t port = 0;
  std::string keyType;
  std::string fingerprint;  // the accepted baseline
  std::string lastObserved;  // differs from fingerprint while a change is unreviewed
  std::int64_t revision = 0;
  std::int64_t firstSeen = 0;
  std::int64_t lastSeen = 0;
  std::string address;
  std::int64_t deviceId = 0;
  std::string certificate;  // TLS certificate details; empty for SSH
};

}  // namespace quill
