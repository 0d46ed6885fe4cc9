#include "driver/verdict_key.h"

#include <cstring>

#include "driver/callout_table.h"

namespace quill::drv {

namespace {

using namespace quill::platform;

// The field's number cut to 32 bits whatever its type, or 0 when absent.
std::uint32_t TruncatedNumberField(const WfpClassifyRequest& values, const Guid& field) {
  const WfpValue* value = FindIncomingValue(values, field);
  return value == nullptr ? 0 : static_cast<std::uint32_t>(value->number);
}

}  // namespace

void ReadAddressField(const WfpClassifyRequest& values, const Guid& field, std::uint8_t* address) {
  const WfpValue* value = FindIncomingValue(values, field);
  if (value == nullptr) return;
  if (value->type == FwpDataType::Uint32) {
    const auto v4 = static_cast<std::uint32_t>(value->number);
    address[0] = static_cast<std::uint8_t>(v4 >> 24);
    address[1] = static_cast<std::uint8_t>(v4 >> 16);
    address[2] = static_cast<std::uint8_t>(v4 >> 8);
    address[3] = static_cast<std::uint8_t>(v4);
  } else if (value->type == FwpDataType::ByteArray16 && value->bytes.size() == 16) {
    std::memcpy(address, value->bytes.data(), 16);
  }
}

bool BuildVerdictKey(const WfpClassifyRequest* values, const kernel::IncomingMetadataValues* metadata,
                     const CalloutRow& row, VerdictKey* key) {
  std::memset(key, 0, sizeof(*key));
  if (values == nullptr) return false;
  key->direction = row.direction;
  key->ipVersion = row.ipVersion;
  key->processId = kernel::HasMetadata(metadata, kernel::FWPS_METADATA_FIELD_PROCESS_ID)
                       ? static_cast<std::uint32_t>(metadata->processId)
                       : 4;
  key->localPort = TruncatedNumberField(*values, FWPM_CONDITION_IP_LOCAL_PORT);
  ReadAddressField(*values, FWPM_CONDITION_IP_LOCAL_ADDRESS, key->localAddress);
  if (IsListenLayer(values->layerKey)) {
    key->protocol = 6;
    return true;
  }
  key->protocol = TruncatedNumberField(*values, FWPM_CONDITION_IP_PROTOCOL);
  key->remotePort = TruncatedNumberField(*values, FWPM_CONDITION_IP_REMOTE_PORT);
  ReadAddressField(*values, FWPM_CONDITION_IP_REMOTE_ADDRESS, key->remoteAddress);
  return true;
}

}  // namespace quill::drv
