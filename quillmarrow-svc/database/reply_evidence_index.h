// Matches inbound discards to the machine's own recent outgoing flows: a
// discard that arrives within 60 s of the last send of a flow with the same
// 5-tuple, interface and compartment is a late reply, not an attack.
// Built once per analysis pass; read-only afterwards, so any thread may match.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "database/reply_evidence_snapshot.h"

namespace quill {

// The fields of one stored discard row that matching reads.
struct ReplyEvidenceDiscard {
  std::int64_t eventTime = 0;  // 100-ns system time
  std::uint32_t direction = 0;
  std::uint32_t interfaceIndex = 0;
  std::uint32_t compartmentId = 0;
  std::uint64_t filterId = 0;
  std::uint32_t discardModule = 0;
  std::uint32_t discardReason = 0;
  std::uint32_t flags = 0;
  std::int32_t addressFamily = 0;
  std::uint32_t protocol = 0;
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;
  std::span<const std::uint8_t> localAddr;
  std::span<const std::uint8_t> remoteAddr;
};

class ReplyEvidenceIndex {
 public:
  static constexpr std::size_t kMaxRecords = 16384;
  static constexpr std::int64_t kMatchWindow = 600'000'000;  // 60 s in 100-ns units

  // Indexes the usable records of a snapshot (a copy of each); a session of
  // 0 or more than kMaxRecords records leaves the index empty.
  void Build(const ReplyEvidenceSnapshot& snapshot);

  // The newest record sent not after the discard and at most 60 s before it,
  // for a qualifying inbound discard; no value otherwise.
  std::optional<QUILL_REPLY_EVIDENCE_RECORD> Match(const ReplyEvidenceDiscard& discard) const;

  bool empty() const { return flows_.empty(); }

 private:
  using Key = std::tuple<std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                         std::uint32_t, std::array<std::uint8_t, 16>, std::array<std::uint8_t, 16>>;
  // Each list is sorted by lastSendTime.
  std::map<Key, std::vector<QUILL_REPLY_EVIDENCE_RECORD>> flows_;
};

}  // namespace quill
