// The verdict key: the 56 bytes that name one connection the same way when
// it is held and when the platform reauthorizes it after completion, so that
// the remembered verdict finds it. Compared byte for byte.
#pragma once

#include <cstdint>

#include "platform/kernel_wfp.h"

namespace quill::drv {

struct CalloutRow;

struct VerdictKey {
  std::uint32_t direction;  // of the ask row: 1 connect, 0 receive-accept and listen
  std::uint32_t ipVersion;  // of the ask row
  std::uint32_t protocol;   // 6 at the listen layers
  std::uint32_t localPort;
  std::uint32_t remotePort;
  std::uint32_t processId;        // 4 when none is supplied
  std::uint8_t localAddress[16];  // IPv4 in the first four bytes, network order
  std::uint8_t remoteAddress[16];
};
static_assert(sizeof(VerdictKey) == 56);

// Fills the key from the classify's incoming values (IP_PROTOCOL, the
// ports and addresses; at the listen layers the local port and address only,
// protocol 6), the ask row's direction and IP version, and the metadata's
// process id (4 when not supplied). A field the classify lacks stays 0.
// False only without values.
bool BuildVerdictKey(const platform::WfpClassifyRequest* values,
                     const platform::kernel::IncomingMetadataValues* metadata, const CalloutRow& row, VerdictKey* key);

// Copies an address field of the classify into `address` (16 bytes) in the
// form the driver keeps and reports: IPv4 arrives as a host-order Uint32 and
// goes into the first four bytes in network order, IPv6 arrives as its 16
// bytes. A missing field, or one of another type, leaves `address` as it is.
void ReadAddressField(const platform::WfpClassifyRequest& values, const platform::Guid& field,
                      std::uint8_t* address);

}  // namespace quill::drv
