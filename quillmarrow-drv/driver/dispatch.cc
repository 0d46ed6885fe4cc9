#include "driver/dispatch.h"

#include <cstring>

#include "driver/held_requests.h"
#include "driver/notification.h"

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

// FIXME: verdicts, node snapshots, settings, discards, charts, power
// transitions, realtime snapshots, counter resets and reply evidence come
// with the callouts and tables they read; until then these codes answer
// STATUS_NOT_SUPPORTED, which the service treats as a driver without them.
IoctlReply NotSupportedYet(const IoctlBuffers&) { return {platform::STATUS_NOT_SUPPORTED, 0, 0}; }

struct DispatchEntry {
  std::uint32_t code;
  IoctlHandler handler;  // null for WAIT_EVENT, which is parked instead
};

constexpr DispatchEntry kDispatchTable[] = {
    {IOCTL_QUILL_WAIT_EVENT, nullptr},
    {IOCTL_QUILL_GET_ASK_REQUESTS, GetAskRequests},
    {IOCTL_QUILL_SET_VERDICT, NotSupportedYet},
    {IOCTL_QUILL_GET_NODE_DATA, NotSupportedYet},
    {IOCTL_QUILL_SET_CONFIG, NotSupportedYet},
    {IOCTL_QUILL_GET_DISCARDS, NotSupportedYet},
    {IOCTL_QUILL_GET_DISCARDS_V2, NotSupportedYet},
    {IOCTL_QUILL_GET_NODE_CHART, NotSupportedYet},
    {IOCTL_QUILL_GET_CHART_RANGE, NotSupportedYet},
    {IOCTL_QUILL_SET_POWER_TRANSITION, NotSupportedYet},
    {IOCTL_QUILL_GET_REALTIME_SNAPSHOT, NotSupportedYet},
    {IOCTL_QUILL_RESET_COUNTERS, NotSupportedYet},
    {IOCTL_QUILL_GET_IDENTITY_CONTRACT, GetIdentityContract},
    {IOCTL_QUILL_GET_REPLY_EVIDENCE, NotSupportedYet},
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
