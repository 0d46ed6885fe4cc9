#include "database/reply_evidence_index.h"

#include <algorithm>
#include <cstring>

namespace quill {

namespace {

constexpr std::uint32_t kTcp = 6;
constexpr std::uint32_t kUdp = 17;

std::array<std::uint8_t, 16> Significant(const std::uint8_t* bytes, std::size_t length) {
  std::array<std::uint8_t, 16> out{};
  std::memcpy(out.data(), bytes, length);
  return out;
}

}  // namespace

void ReplyEvidenceIndex::Build(const ReplyEvidenceSnapshot& snapshot) {
  flows_.clear();
  if (snapshot.driverSession == 0 || snapshot.records.size() > kMaxRecords) return;
  for (const QUILL_REPLY_EVIDENCE_RECORD& r : snapshot.records) {
    if ((r.ipVersion != 4 && r.ipVersion != 6) || (r.protocol != kTcp && r.protocol != kUdp)) continue;
    if (r.interfaceIndex == 0 || r.compartmentId == 0 || r.lastSendTime == 0 || r.flowId == 0 ||
        r.localPort == 0 || r.remotePort == 0) {
      continue;
    }
    const std::size_t length = r.ipVersion == 4 ? 4 : 16;
    Key key{r.ipVersion, r.protocol, r.interfaceIndex, r.compartmentId, r.localPort, r.remotePort,
            Significant(r.localAddress, length), Significant(r.remoteAddress, length)};
    flows_[key].push_back(r);
  }
  for (auto& [key, list] : flows_) {
    std::stable_sort(list.begin(), list.end(), [](const QUILL_REPLY_EVIDENCE_RECORD& a,
                                                  const QUILL_REPLY_EVIDENCE_RECORD& b) {
      return a.lastSendTime < b.lastSendTime;
    });
  }
}

std::optional<QUILL_REPLY_EVIDENCE_RECORD> ReplyEvidenceIndex::Match(const ReplyEvidenceDiscard& d) const {
  // Only inbound transport discards that the filtering platform described
  // as unexpected (no filter, module 1, reason 4, metadata present).
  if (d.direction != 0 || d.eventTime <= 0 || d.interfaceIndex == 0 || d.compartmentId == 0 || d.filterId != 0 ||
      d.discardModule != 1 || d.discardReason != 4 || (d.flags & 0x0E) != 4) {
    return std::nullopt;
  }
  if (d.addressFamily != 4 && d.addressFamily != 6) return std::nullopt;
  const std::size_t length = (d.addressFamily == 4 ? std::size_t{4} : std::size_t{16});
  if (d.localAddr.size() != length || d.remoteAddr.size() != length) return std::nullopt;
  const Key key{static_cast<std::uint32_t>(d.addressFamily), d.protocol, d.interfaceIndex, d.compartmentId,
                d.localPort, d.remotePort, Significant(d.localAddr.data(), length),
                Significant(d.remoteAddr.data(), length)};
  const auto found = flows_.find(key);
  if (found == flows_.end()) return std::nullopt;
  const std::vector<QUILL_REPLY_EVIDENCE_RECORD>& list = found->second;
  // The driver's times are unsigned; a valid eventTime is positive.
  const auto eventTime = static_cast<std::uint64_t>(d.eventTime);
  auto after = std::upper_bound(list.begin(), list.end(), eventTime,
                                [](std::uint64_t time, const QUILL_REPLY_EVIDENCE_RECORD& e) {
                                  return time < e.lastSendTime;
                                });
  if (after == list.begin()) return std::nullopt;
  const QUILL_REPLY_EVIDENCE_RECORD& last = *(after - 1);
  if (eventTime - last.lastSendTime > static_cast<std::uint64_t>(kMatchWindow)) return std::nullopt;
  return last;
}

}  // namespace quill
