// The reply-evidence ring: the last 16,384 closed outbound TCP and UDP flows
// with the time they last sent, so the service can tell whether a discarded
// inbound packet answered something this machine had sent. Records age out
// of replies after 1920 s and are overwritten by newer ones; reading removes
// nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/driver_state.h"

namespace quill::drv {

// 1920 s of interrupt time: how long a record counts in replies.
inline constexpr std::uint64_t kReplyEvidenceMaxAge = 19'200'000'000ULL;
// 2 s: the most the wall clock and interrupt time may disagree over a flow.
inline constexpr std::uint64_t kReplyEvidenceClockSkew = 20'000'000ULL;

// What the ring needs to know of one flow at its first close. The flow's
// owner fills it from the flow entry; the ring keeps no pointer to it.
struct ReplyEvidenceFlow {
  std::uint64_t flowId = 0;
  std::uint32_t direction = 0;   // 1 outbound
  std::uint32_t zoneFlags = 0;   // QUILL_FLOW_LOOPBACK is the one looked at
  std::uint32_t ipVersion = 0;
  std::uint32_t protocol = 0;
  std::uint32_t interfaceIndex = 0;
  std::uint32_t compartmentId = 0;
  std::uint32_t localPort = 0;
  std::uint32_t remotePort = 0;
  std::uint8_t localAddress[16] = {};
  std::uint8_t remoteAddress[16] = {};
  std::uint64_t lastSendTime = 0;          // system time of the last outbound byte, 0 when none
  std::uint64_t firstSeen = 0;             // system time the flow's counters were created
  std::uint64_t closeTime = 0;             // system time of the close just recorded
  std::uint64_t createdInterruptTime = 0;  // interrupt time the flow was created
};

// The evidence write of a flow's first close. Called under the traffic-table
// lock (it takes the evidence lock inside it), at any level up to
// DISPATCH_LEVEL. Writes nothing unless the flow is outbound, not loopback,
// TCP or UDP, with an interface and compartment, has sent (lastSendTime not
// 0 and not after the close), and the wall clock did not jump by more than
// 2 s during the flow.
void ReplyEvidenceRecordClose(const ReplyEvidenceFlow& flow);

// IOCTL_QUILL_GET_REPLY_EVIDENCE: the header and every record younger than
// 1920 s whose clocks still agree, oldest first (*information = 32 + 72 ×
// count). Above APC_LEVEL: STATUS_INVALID_DEVICE_STATE. An output below
// QUILL_REPLY_EVIDENCE_MIN_OUTPUT: STATUS_BUFFER_TOO_SMALL, nothing written.
NTSTATUS QueryReplyEvidence(void* output, std::size_t outputLength, std::uint32_t* information);

}  // namespace quill::drv
