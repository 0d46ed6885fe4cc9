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

void ReplyEvidenceIndex::Build(std::uint64_t driverSession, std::span<const ReplyEvidenceEntry> records) {
  flows_.clear();
  if (driverSession == 0 || records.size() > kMaxRecords) return;
  for (const ReplyEvidenceEntry& r : records) {
    if ((r.addressFamily != 4 && r.addressFamily != 6) || (r.protocol != kTcp && r.protocol != kUdp)) continue;
    if (r.interfaceIndex == 0 || r.compartmentId == 0 || r.lastSendTime == 0 || r.flowId == 0 ||
        r.localPort == 0 || r.remotePort == 0) {
      continue;
    }
    const std::size_t length = r.addressFamily == 4 ? 4 : 16;
    Key key{r.addressFamily, r.protocol, r.interfaceIndex, r.compartmentId, r.localPort, r.remotePort,
            Significant(r.localAddr.data(), length), Significant(r.remoteAddr.data(), length)};
    flows_[key].push_back(r);
  }
  for (auto& [key, list] : flows_) {
    std::stable_sort(list.begin(), list.end(), [](const ReplyEvidenceEntry& a, const ReplyEvidenceEntry& b) {
      return a.lastSendTime < b.lastSendTime;
    });
  }
}

std::optional<ReplyEvidenceEntry> ReplyEvidenceIndex::Match(const ReplyEvidenceDiscard& d) const {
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
  const std::vector<ReplyEvidenceEntry>& list = found->second;
  auto after = std::upper_bound(list.begin(), list.end(), d.eventTime,
                                [](std::int64_t time, const ReplyEvidenceEntry& e) { return time < e.lastSendTime; });
  if (after == list.begin()) return std::nullopt;
  const ReplyEvidenceEntry& last = *(after - 1);
  if (d.eventTime - last.lastSendTime > kMatchWindow) return std::nullopt;
  return last;
}

}  // namespace quill
