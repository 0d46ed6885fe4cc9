#include "driver/dispatch.h"

#include <cstring>

#include "driver/chart_queries.h"
#include "driver/counter_reset.h"
#include "driver/discard_ring.h"
#include "driver/driver_settings.h"
#include "driver/held_requests.h"
#include "driver/node_snapshot.h"
#include "driver/notification.h"
#include "driver/realtime_snapshot.h"
#include "driver/reply_evidence.h"

namespace quill::drv {

namespace {

// A handler's view of the buffered request: input and output share one
// system buffer, so a handler reads its input before it writes output.
struct IoctlBuffers {
  const void* input;
  std::size_t inputLength;
  void* output;
  std::size_t outputLength;
};

// What the dispatcher completes with. A STATUS_BUFFER_TOO_SMALL with a
// neededSize is a size report: the size goes into the first u32, 4 bytes.
struct IoctlReply {
  NTSTATUS status = platform::STATUS_SUCCESS;
  std::uint32_t information = 0;
  std::uint32_t neededSize = 0;
};

using IoctlHandler = IoctlReply (*)(const IoctlBuffers& buffers);

IoctlReply GetIdentityContract(const IoctlBuffers& buffers) {
  const std::uint32_t version = QUILL_IDENTITY_CONTRACT_VERSION;
  std::memcpy(buffers.output, &version, sizeof(version));
  return {platform::STATUS_SUCCESS, sizeof(version), 0};
}

IoctlReply GetAskRequests(const IoctlBuffers& buffers) {
  IoctlReply reply;
  reply.status = PendingAskList(buffers.output, buffers.outputLength, &reply.information, &reply.neededSize);
  return reply;
}

IoctlReply SetVerdict(const IoctlBuffers& buffers) {
  QUILL_VERDICT verdict;
  std::memcpy(&verdict, buffers.input, sizeof(verdict));
  if (verdict.reserved != 0) return {platform::STATUS_INVALID_PARAMETER, 0, 0};
  return {PendingAskVerdict(verdict.requestId, verdict.verdict), 0, 0};
}

// Settings, power, counter reset, discards and reply evidence.
// Inputs are copied out first: they share the system buffer with the output.
IoctlReply SetConfig(const IoctlBuffers& buffers) {
  QUILL_DRIVER_SETTINGS settings;
  std::memcpy(&settings, buffers.input, sizeof(settings));
  return {ApplyDriverSettings(settings), 0, 0};
}

IoctlReply SetPower(const IoctlBuffers& buffers) {
  QUILL_POWER_STATE power;
  std::memcpy(&power, buffers.input, sizeof(power));
  if (power.reserved != 0) return {platform::STATUS_INVALID_PARAMETER, 0, 0};
  return {SetPowerTransition(power.quiesced), 0, 0};
}

IoctlReply ResetCounters(const IoctlBuffers&) {
  ResetAllCounters();
  return {platform::STATUS_SUCCESS, 0, 0};
}

IoctlReply DrainDiscards(const IoctlBuffers& buffers, DiscardReplyVersion version) {
  IoctlReply reply;
  reply.status = DiscardRingDrain(buffers.output, buffers.outputLength, version, &reply.information, &reply.neededSize);
  return reply;
}
IoctlReply GetDiscards(const IoctlBuffers& buffers) { return DrainDiscards(buffers, DiscardReplyVersion::V1); }
IoctlReply GetDiscardsV2(const IoctlBuffers& buffers) { return DrainDiscards(buffers, DiscardReplyVersion::V2); }

IoctlReply GetReplyEvidence(const IoctlBuffers& buffers) {
  IoctlReply reply;
  reply.status = QueryReplyEvidence(buffers.output, buffers.outputLength, &reply.information);
  return reply;
}

// Snapshots of the traffic tables. The node query is optional: a shorter
// input gets the defaults.
IoctlReply GetNodeData(const IoctlBuffers& buffers) {
  QUILL_NODE_QUERY query = DefaultNodeQuery();
  if (buffers.input != nullptr && buffers.inputLength >= sizeof(query)) std::memcpy(&query, buffers.input, sizeof(query));
  IoctlReply reply;
  reply.status = QueryNodeSnapshot(buffers.output, buffers.outputLength, query, &reply.information, &reply.neededSize);
  return reply;
}

IoctlReply GetRealtimeSnapshot(const IoctlBuffers& buffers) {
  QUILL_REALTIME_QUERY query;
  std::memcpy(&query, buffers.input, sizeof(query));
  IoctlReply reply;
  reply.status =
      QueryRealtimeEntries(query, buffers.output, buffers.outputLength, &reply.information, &reply.neededSize);
  return reply;
}

IoctlReply GetNodeChart(const IoctlBuffers& buffers) {
  QUILL_CHART_QUERY query;
  std::memcpy(&query, buffers.input, sizeof(query));
  IoctlReply reply;
  reply.status = QueryChart(query, buffers.output, buffers.outputLength, &reply.information, &reply.neededSize);
  return reply;
}

IoctlReply GetChartRange(const IoctlBuffers& buffers) {
  QUILL_CHART_RANGE_QUERY query;
  std::memcpy(&query, buffers.input, sizeof(query));
  IoctlReply reply;
  reply.status = QueryChartRange(query, buffers.output, buffers.outputLength, &reply.information, &reply.neededSize);
  return reply;
}

struct DispatchEntry {
  std::uint32_t code;
  IoctlHandler handler;  // null for WAIT_EVENT, which is parked instead
};

constexpr DispatchEntry kDispatchTable[] = {
    {IOCTL_QUILL_WAIT_EVENT, nullptr},
    {IOCTL_QUILL_GET_ASK_REQUESTS, GetAskRequests},
    {IOCTL_QUILL_SET_VERDICT, SetVerdict},
    {IOCTL_QUILL_GET_NODE_DATA, GetNodeData},
    {IOCTL_QUILL_SET_CONFIG, SetConfig},
    {IOCTL_QUILL_GET_DISCARDS, GetDiscards},
    {IOCTL_QUILL_GET_DISCARDS_V2, GetDiscardsV2},
    {IOCTL_QUILL_GET_NODE_CHART, GetNodeChart},
    {IOCTL_QUILL_GET_CHART_RANGE, GetChartRange},
    {IOCTL_QUILL_SET_POWER_TRANSITION, SetPower},
    {IOCTL_QUILL_GET_REALTIME_SNAPSHOT, GetRealtimeSnapshot},
    {IOCTL_QUILL_RESET_COUNTERS, ResetCounters},
    {IOCTL_QUILL_GET_IDENTITY_CONTRACT, GetIdentityContract},
    {IOCTL_QUILL_GET_REPLY_EVIDENCE, GetReplyEvidence},
};
static_assert(std::size(kDispatchTable) == std::size(QUILL_IOCTL_RULES), "one handler per code");

const DispatchEntry* FindEntry(std::uint32_t code) {
  for (const auto& entry : kDispatchTable) {
    if (entry.code == code) return &entry;
  }
  return nullptr;
}

void CompleteReply(kernel::FxRequest* request, const IoctlBuffers& buffers, const IoctlReply& reply) {
  if (reply.status == platform::STATUS_BUFFER_TOO_SMALL && reply.neededSize != 0 &&
      buffers.outputLength >= sizeof(std::uint32_t)) {
    std::memcpy(buffers.output, &reply.neededSize, sizeof(reply.neededSize));
    kernel::RequestCompleteWithInformation(request, reply.status, sizeof(std::uint32_t));
    return;
  }
  kernel::RequestCompleteWithInformation(request, reply.status, reply.information);
}

}  // namespace

void EvtIoDeviceControl(kernel::FxQueue*, kernel::FxRequest* request, std::size_t outputLength,
                        std::size_t inputLength, std::uint32_t ioControlCode) {
  const QUILL_IOCTL_RULE* rule = QuillIoctlRule(ioControlCode);
  const DispatchEntry* entry = FindEntry(ioControlCode);
  if (rule == nullptr || entry == nullptr) {
    kernel::RequestComplete(request, platform::STATUS_INVALID_DEVICE_REQUEST);
    return;
  }
  if (inputLength < rule->minimumInput) {
    kernel::RequestComplete(request, rule->shortInputIsInvalidParameter ? platform::STATUS_INVALID_PARAMETER
                                                                        : platform::STATUS_BUFFER_TOO_SMALL);
    return;
  }
  if (outputLength < rule->minimumOutput) {
    kernel::RequestComplete(request, platform::STATUS_BUFFER_TOO_SMALL);
    return;
  }
  if (entry->handler == nullptr) {
    ParkNotificationRequest(request);
    return;
  }
  IoctlBuffers buffers{nullptr, 0, nullptr, 0};
  NTSTATUS status = platform::STATUS_SUCCESS;
  if (inputLength != 0) {
    void* input = nullptr;
    status = kernel::RequestRetrieveInputBuffer(request, rule->minimumInput, &input, &buffers.inputLength);
    buffers.input = input;
  }
  if (platform::NtSuccess(status) && outputLength != 0) {
    status = kernel::RequestRetrieveOutputBuffer(request, rule->minimumOutput, &buffers.output, &buffers.outputLength);
  }
  if (!platform::NtSuccess(status)) {
    kernel::RequestComplete(request, status);
    return;
  }
  CompleteReply(request, buffers, entry->handler(buffers));
}

}  // namespace quill::drv
