#include "driver/ask_callouts.h"

#include "driver/ask_requests.h"
#include "driver/callout_table.h"
#include "driver/flow_callouts.h"
#include "driver/held_requests.h"
#include "driver/identity_scope.h"
#include "driver/notification.h"
#include "driver/verdict_cache.h"
#include "quilldrv/wfp_contract.h"

namespace quill::drv {

namespace {

using namespace quill::platform;

void Permit(WfpClassifyOut* out) { out->actionType = FWP_ACTION_PERMIT; }
void Continue(WfpClassifyOut* out) { out->actionType = FWP_ACTION_CONTINUE; }

// BLOCK that no lower filter may overturn.
void HardBlock(WfpClassifyOut* out) {
  out->actionType = FWP_ACTION_BLOCK;
  out->rights &= ~FWPS_RIGHT_ACTION_WRITE;
}

// Dropped silently: the connection waits or goes without an error.
void AbsorbBlock(WfpClassifyOut* out) {
  HardBlock(out);
  out->flags |= FWPS_CLASSIFY_OUT_FLAG_ABSORB;
}

bool IsReauthorization(const WfpClassifyRequest& values) {
  const WfpValue* flags = FindIncomingValue(values, FWPM_CONDITION_FLAGS);
  return flags != nullptr && (flags->number & FWP_CONDITION_FLAG_IS_REAUTHORIZE) != 0;
}

// A layer without a 32-bit reason field counts as having every reason.
bool ReasonIncludesClassifyCompletion(const WfpClassifyRequest& values) {
  const WfpValue* reason = FindIncomingValue(values, FWPM_CONDITION_ALE_REAUTH_REASON);
  if (reason == nullptr || reason->type != FwpDataType::Uint32) return true;
  return (reason->number & FWP_CONDITION_REAUTHORIZE_REASON_CLASSIFY_COMPLETION) != 0;
}

void RulePath(const WfpClassifyRequest& values, const WfpClassifyFilter& filter, WfpClassifyOut* out) {
  const std::uint32_t connectionScope = GetIdentityScope(ConnectionToken(values)).scope;
  if (connectionScope == QUILL_SCOPE_UNRESOLVED && IsReauthorization(values) &&
      !ReasonIncludesClassifyCompletion(values)) {
    Continue(out);
    return;
  }
  if (!QuillIsWellFormedRuleContext(filter.rawContext) || connectionScope == QUILL_SCOPE_UNRESOLVED) {
    HardBlock(out);
    return;
  }
  if (QuillRawContextScope(filter.rawContext) != connectionScope) {
    Continue(out);
    return;
  }
  if (QuillRawContextDecision(filter.rawContext) == QUILL_VERDICT_BLOCK) {
    HardBlock(out);
    return;
  }
  Permit(out);
  if ((filter.flags & FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT) != 0) out->rights &= ~FWPS_RIGHT_ACTION_WRITE;
}

bool InjectedByThisDriver(const WfpClassifyRequest& values, kernel::NetBufferList* packet) {
  kernel::InjectionHandle injection = Driver().injectionHandle;
  if (!IsReceiveAcceptLayer(values.layerKey) || packet == nullptr || injection == nullptr) return false;
  const kernel::PacketInjectionState state = kernel::QueryPacketInjectionState(injection, packet, nullptr);
  return state == kernel::PacketInjectionState::InjectedBySelf ||
         state == kernel::PacketInjectionState::PreviouslyInjectedBySelf;
}

void Track(const WfpClassifyRequest& values, const kernel::IncomingMetadataValues* metadata, const CalloutRow& row) {
  // Tracking failures leave the connection's verdict alone.
  TrackAleFlow(&values, metadata, &row);
}

void Reauthorize(const WfpClassifyRequest& values, const kernel::IncomingMetadataValues* metadata,
                 const CalloutRow& row, WfpClassifyOut* out) {
  if (ReasonIncludesClassifyCompletion(values)) {
    VerdictKey key;
    std::uint32_t verdict = 0;
    if (BuildVerdictKey(&values, metadata, row, &key) && VerdictCacheTake(key, &verdict) &&
        verdict == QUILL_VERDICT_ALLOW) {
      Track(values, metadata, row);
      Permit(out);
      return;
    }
    AbsorbBlock(out);
    return;
  }
  if (FlagSet(Driver().powerTransition)) {
    AbsorbBlock(out);
    return;
  }
  Track(values, metadata, row);
  Permit(out);
}

bool MayHold(const kernel::IncomingMetadataValues* metadata) {
  DriverState& driver = Driver();
  return !FlagSet(driver.powerTransition) && !FlagSet(driver.stopping) && FlagSet(driver.serviceConnected) &&
         kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_PROCESS_ID) &&
         kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_COMPLETION_HANDLE);
}

// The first packet of a received connection, cloned with its IP and
// transport headers so that it can be reinjected; null when it cannot be.
kernel::NetBufferList* ClonePacket(kernel::NetBufferList* packet, const kernel::IncomingMetadataValues* metadata) {
  kernel::NetBuffer* first = kernel::FirstNetBuffer(packet);
  if (first == nullptr || !kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_IP_HEADER_SIZE) ||
      !kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_TRANSPORT_HEADER_SIZE)) {
    return nullptr;
  }
  const std::uint32_t headers = metadata->ipHeaderSize + metadata->transportHeaderSize;
  if (headers != 0 && !NtSuccess(kernel::RetreatNetBufferDataStart(first, headers))) return nullptr;
  kernel::NetBufferList* clone = nullptr;
  const NTSTATUS status = kernel::AllocateCloneNetBufferList(packet, 0, &clone);
  if (headers != 0) kernel::AdvanceNetBufferDataStart(first, headers);
  return NtSuccess(status) ? clone : nullptr;
}

void AskPath(const WfpClassifyRequest& values, const kernel::IncomingMetadataValues* metadata,
             kernel::NetBufferList* packet, const CalloutRow& row, WfpClassifyOut* out) {
  if (InjectedByThisDriver(values, packet)) {
    Permit(out);
    return;
  }
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_PROCESS_ID) &&
      (metadata->processId == 0 || metadata->processId == 4)) {
    Track(values, metadata, row);  // System is never asked
    Continue(out);
    return;
  }
  if (IsReauthorization(values)) {
    Reauthorize(values, metadata, row, out);
    return;
  }
  // A new connection stays blocked until it is completed; one that cannot
  // be held stays blocked without a request.
  AbsorbBlock(out);
  if (!MayHold(metadata)) return;
  kernel::CompletionContext completion = nullptr;
  if (!NtSuccess(kernel::PendOperation(metadata->completionHandle, &completion))) return;
  kernel::NetBufferList* clone = nullptr;
  if (IsReceiveAcceptLayer(values.layerKey) && packet != nullptr) {
    clone = ClonePacket(packet, metadata);
    if (clone == nullptr) {
      kernel::CompleteOperation(completion, nullptr);
      return;
    }
  }
  std::uint64_t requestId = 0;
  if (!NtSuccess(PendingAskAdd(&values, metadata, row, clone, completion, &requestId))) {
    if (clone != nullptr) kernel::FreeCloneNetBufferList(clone, 0);
    kernel::CompleteOperation(completion, nullptr);
    return;
  }
  SignalPendingAskChanged(HeldRequestCount());
}

}  // namespace

void AskClassify(const WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                 kernel::NetBufferList* layerData, const void*, const WfpClassifyFilter* filter, std::uint64_t,
                 WfpClassifyOut* classifyOut) {
  if ((classifyOut->rights & FWPS_RIGHT_ACTION_WRITE) == 0) return;
  const CalloutRow* row = values == nullptr ? nullptr : FindAskRow(values->layerKey);
  if (row == nullptr || filter == nullptr) {
    Continue(classifyOut);
    return;
  }
  if (filter->rawContext != QUILL_ASK_RAW_CONTEXT) {
    RulePath(*values, *filter, classifyOut);
  } else {
    AskPath(*values, metadata, layerData, *row, classifyOut);
  }
}

NTSTATUS AskNotify(WfpNotifyType notifyType, const Guid*, const WfpClassifyFilter* filter) {
  if (notifyType != WfpNotifyType::AddFilter) return STATUS_SUCCESS;
  if (filter == nullptr || filter->actionType != FWP_ACTION_CALLOUT_UNKNOWN) return STATUS_REVISION_MISMATCH;
  if (filter->rawContext != QUILL_ASK_RAW_CONTEXT && !QuillIsWellFormedRuleContext(filter->rawContext)) {
    return STATUS_REVISION_MISMATCH;
  }
  return STATUS_SUCCESS;
}

}  // namespace quill::drv
