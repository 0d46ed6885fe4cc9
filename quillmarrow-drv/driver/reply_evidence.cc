#include "driver/reply_evidence.h"

#include <algorithm>
#include <cstring>

#include "platform/kernel_irql.h"
#include "platform/kernel_time.h"

namespace quill::drv {

namespace {

constexpr std::uint64_t kReadBatch = 64;

// True when two elapsed times, one of the wall clock and one of interrupt
// time, agree within the allowed skew.
bool ClocksAgree(std::uint64_t elapsedSystem, std::uint64_t elapsedInterrupt) {
  const std::uint64_t difference =
      elapsedSystem > elapsedInterrupt ? elapsedSystem - elapsedInterrupt : elapsedInterrupt - elapsedSystem;
  return difference <= kReplyEvidenceClockSkew;
}

bool Qualifies(const ReplyEvidenceFlow& flow, std::uint64_t nowInterrupt) {
  if (flow.direction != 1 || (flow.zoneFlags & QUILL_FLOW_LOOPBACK) != 0) return false;
  if (flow.protocol != 6 && flow.protocol != 17) return false;
  if (flow.interfaceIndex == 0 || flow.compartmentId == 0) return false;
  if (flow.lastSendTime == 0 || flow.lastSendTime > flow.closeTime) return false;
  if (flow.closeTime < flow.firstSeen || nowInterrupt < flow.createdInterruptTime) return false;
  return ClocksAgree(flow.closeTime - flow.firstSeen, nowInterrupt - flow.createdInterruptTime);
}

// A slot still young enough to count in replies.
bool Young(const ReplyEvidenceSlot& slot, std::uint64_t nowInterrupt) {
  return nowInterrupt < slot.closeInterruptTime || nowInterrupt - slot.closeInterruptTime < kReplyEvidenceMaxAge;
}

// A slot that a reply at (nowSystem, nowInterrupt) may carry.
bool Replyable(const ReplyEvidenceSlot& slot, std::uint64_t nowSystem, std::uint64_t nowInterrupt) {
  if (nowSystem < slot.closeTime || nowInterrupt < slot.closeInterruptTime) return false;
  const std::uint64_t age = nowInterrupt - slot.closeInterruptTime;
  return ClocksAgree(nowSystem - slot.closeTime, age) && age < kReplyEvidenceMaxAge;
}

}  // namespace

void ReplyEvidenceRecordClose(const ReplyEvidenceFlow& flow) {
  const std::uint64_t nowInterrupt = kernel::QueryInterruptTime();
  if (!Qualifies(flow, nowInterrupt)) return;
  ReplyEvidenceState& ring = Driver().replyEvidence;
  kernel::SpinLockGuard lock(ring.lock);
  const std::uint64_t sequence = ++ring.sequence;
  ReplyEvidenceSlot& slot = ring.slots[(sequence - 1) % QUILL_REPLY_EVIDENCE_CAPACITY];
  if (slot.sequence != 0 && Young(slot, nowInterrupt)) ++ring.overwrittenCount;
  slot.record = QUILL_REPLY_EVIDENCE_RECORD{};
  slot.record.lastSendTime = flow.lastSendTime;
  slot.record.flowId = flow.flowId;
  slot.record.ipVersion = flow.ipVersion;
  slot.record.protocol = flow.protocol;
  slot.record.interfaceIndex = flow.interfaceIndex;
  slot.record.compartmentId = flow.compartmentId;
  slot.record.localPort = static_cast<std::uint16_t>(flow.localPort);
  slot.record.remotePort = static_cast<std::uint16_t>(flow.remotePort);
  std::memcpy(slot.record.localAddress, flow.localAddress, sizeof(flow.localAddress));
  std::memcpy(slot.record.remoteAddress, flow.remoteAddress, sizeof(flow.remoteAddress));
  slot.sequence = sequence;
  slot.closeTime = flow.closeTime;
  slot.closeInterruptTime = nowInterrupt;
}

NTSTATUS QueryReplyEvidence(void* output, std::size_t outputLength, std::uint32_t* information) {
  *information = 0;
  if (kernel::CurrentIrql() > kernel::APC_LEVEL) return platform::STATUS_INVALID_DEVICE_STATE;
  if (output == nullptr || outputLength < QUILL_REPLY_EVIDENCE_MIN_OUTPUT) return platform::STATUS_BUFFER_TOO_SMALL;
  ReplyEvidenceState& ring = Driver().replyEvidence;
  QUILL_REPLY_EVIDENCE_HEADER header{};
  header.version = 1;
  header.recordSize = sizeof(QUILL_REPLY_EVIDENCE_RECORD);
  header.driverSession = Driver().driverStartTime;
  std::uint64_t last = 0;
  {
    kernel::SpinLockGuard lock(ring.lock);
    last = ring.sequence;
    header.overwrittenCount = ring.overwrittenCount;
  }
  auto* records = static_cast<std::uint8_t*>(output) + sizeof(header);
  std::uint32_t count = 0;
  const std::uint64_t first = last > QUILL_REPLY_EVIDENCE_CAPACITY - 1 ? last - (QUILL_REPLY_EVIDENCE_CAPACITY - 1) : 1;
  for (std::uint64_t batch = first; batch <= last; batch += kReadBatch) {
    const auto nowSystem = static_cast<std::uint64_t>(kernel::QuerySystemTimePrecise());
    const std::uint64_t nowInterrupt = kernel::QueryInterruptTime();
    kernel::SpinLockGuard lock(ring.lock);
    for (std::uint64_t q = batch; q <= std::min(last, batch + kReadBatch - 1); ++q) {
      const ReplyEvidenceSlot& slot = ring.slots[(q - 1) % QUILL_REPLY_EVIDENCE_CAPACITY];
      if (slot.sequence != q || !Replyable(slot, nowSystem, nowInterrupt)) continue;
      std::memcpy(records + count * sizeof(QUILL_REPLY_EVIDENCE_RECORD), &slot.record,
                  sizeof(QUILL_REPLY_EVIDENCE_RECORD));
      ++count;
    }
  }
  header.count = count;
  std::memcpy(output, &header, sizeof(header));
  *information = static_cast<std::uint32_t>(sizeof(header) + count * sizeof(QUILL_REPLY_EVIDENCE_RECORD));
  return platform::STATUS_SUCCESS;
}

}  // namespace quill::drv
