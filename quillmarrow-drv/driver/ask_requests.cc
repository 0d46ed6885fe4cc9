#include "driver/ask_requests.h"

#include <cstring>

#include "driver/held_requests.h"
#include "driver/identity_scope.h"
#include "quilldrv/wfp_contract.h"

namespace quill::drv {

namespace {

using namespace quill::platform;

constexpr std::uint32_t kMaxImagePathLength = 65535;

constexpr std::uint32_t RoundUp4(std::uint32_t value) { return (value + 3) & ~std::uint32_t{3}; }

// What goes into the record's variable area.
struct AskIdentity {
  const std::uint8_t* imagePath = nullptr;
  std::uint32_t imagePathLength = 0;
  const std::uint8_t* userSid = nullptr;
  std::uint32_t userSidLength = 0;
  ConnectionIdentity identity;
};

std::uint32_t IdentityKind(std::uint32_t scope) {
  if (scope == QUILL_SCOPE_PACKAGE) return 1;
  if (scope == QUILL_SCOPE_SERVICE) return 2;
  return 0;
}

std::uint32_t RecordSize(const AskIdentity& ask) {
  std::uint32_t size = QUILL_ASK_REQUEST_FIXED_SIZE + RoundUp4(ask.imagePathLength) + ask.userSidLength;
  if (ask.identity.scope == QUILL_SCOPE_PACKAGE) size += ask.identity.identitySidLength;
  if (ask.identity.scope == QUILL_SCOPE_SERVICE) size += 4 + ask.identity.identitySidLength;
  return size;
}

// Appends `length` bytes at *at and returns where they went.
std::uint32_t Append(std::uint8_t* record, std::uint32_t* at, const void* bytes, std::uint32_t length) {
  const std::uint32_t offset = *at;
  std::memcpy(record + offset, bytes, length);
  *at += length;
  return offset;
}

// Lays out the record after the fixed fields (size and id come with the
// hold): path (padded to 4), user SID, package SID, service SID list.
void WriteRecord(HeldRequest* request, const AskIdentity& ask) {
  QUILL_ASK_REQUEST fixed{};
  const VerdictKey& key = request->key;
  fixed.direction = key.direction;
  fixed.protocol = key.protocol;
  fixed.ipVersion = key.ipVersion;
  fixed.localPort = key.localPort;
  fixed.remotePort = key.remotePort;
  std::memcpy(fixed.localAddress, key.localAddress, sizeof(fixed.localAddress));
  std::memcpy(fixed.remoteAddress, key.remoteAddress, sizeof(fixed.remoteAddress));
  fixed.processId = key.processId;
  fixed.identityKind = IdentityKind(ask.identity.scope);

  std::uint8_t* record = request->RecordBytes();
  std::uint32_t at = QUILL_ASK_REQUEST_FIXED_SIZE;
  if (ask.imagePathLength != 0) {
    fixed.imagePathOffset = Append(record, &at, ask.imagePath, ask.imagePathLength);
    fixed.imagePathLength = ask.imagePathLength;
    at = RoundUp4(at);  // the allocation is zero-filled: the padding is 0
  }
  if (ask.userSidLength != 0) {
    fixed.userSidOffset = Append(record, &at, ask.userSid, ask.userSidLength);
    fixed.userSidLength = ask.userSidLength;
  }
  if (ask.identity.scope == QUILL_SCOPE_PACKAGE) {
    fixed.packageSidOffset = Append(record, &at, ask.identity.identitySid, ask.identity.identitySidLength);
    fixed.packageSidLength = ask.identity.identitySidLength;
  } else if (ask.identity.scope == QUILL_SCOPE_SERVICE) {
    fixed.serviceSidsOffset = Append(record, &at, &ask.identity.identitySidLength, sizeof(std::uint32_t));
    fixed.serviceSidCount = 1;
    Append(record, &at, ask.identity.identitySid, ask.identity.identitySidLength);
  }
  std::memcpy(record, &fixed, sizeof(fixed));
}

// Interface indexes of a received connection: from the interface metadata,
// else from the layer's fields.
void ReadInterfaces(const WfpClassifyRequest& values, const kernel::IncomingMetadataValues* metadata,
                    HeldRequest* request) {
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_COMPARTMENT_ID)) {
    request->compartmentId = metadata->compartmentId;
  }
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_DESTINATION_INTERFACE_INDEX)) {
    request->interfaceIndex = metadata->destinationInterfaceIndex;
    request->subInterfaceIndex = metadata->destinationSubInterfaceIndex;
  } else if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_SOURCE_INTERFACE_INDEX)) {
    request->interfaceIndex = metadata->sourceInterfaceIndex;
    request->subInterfaceIndex = metadata->sourceSubInterfaceIndex;
  } else {
    const WfpValue* index = FindIncomingValue(values, FWPM_CONDITION_INTERFACE_INDEX);
    const WfpValue* subIndex = FindIncomingValue(values, FWPM_CONDITION_SUB_INTERFACE_INDEX);
    if (index != nullptr) request->interfaceIndex = static_cast<std::uint32_t>(index->number);
    if (subIndex != nullptr) request->subInterfaceIndex = static_cast<std::uint32_t>(subIndex->number);
  }
}

}  // namespace

NTSTATUS PendingAskAdd(const WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                       const CalloutRow& row, kernel::NetBufferList* clone, kernel::CompletionContext completionContext,
                       std::uint64_t* requestId) {
  if (values == nullptr) return STATUS_INVALID_PARAMETER;
  const TokenAccessInformation* token = ConnectionToken(*values);
  AskIdentity ask;
  ask.identity = GetIdentityScope(token);
  if (ask.identity.scope == QUILL_SCOPE_UNRESOLVED) return STATUS_INVALID_SID;
  if (kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_PROCESS_PATH) && metadata->processPath != nullptr &&
      metadata->processPath->data != nullptr && metadata->processPath->size <= kMaxImagePathLength) {
    ask.imagePath = metadata->processPath->data;
    ask.imagePathLength = metadata->processPath->size;
  }
  ask.userSid = TokenUserSid(token, &ask.userSidLength);

  HeldRequest* request = AllocateHeldRequest(RecordSize(ask));
  if (request == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  BuildVerdictKey(values, metadata, row, &request->key);
  request->completionContext = completionContext;
  request->clone = clone;
  if (IsReceiveAcceptLayer(values->layerKey)) {
    request->flags = kHeldRequestReceiveAccept;
    ReadInterfaces(*values, metadata, request);
  }
  WriteRecord(request, ask);
  return HoldRequest(request, requestId);
}

}  // namespace quill::drv
