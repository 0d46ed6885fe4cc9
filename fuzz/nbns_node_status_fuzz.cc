// The NetBIOS node status reader over arbitrary datagrams: a name it gives
// is 1 to 15 bytes without trailing spaces, and the request it is asked
// with stays 50 bytes whatever the id.
#include <cstddef>
#include <cstdint>
#include <span>

#include "discovery/nbns_node_status.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  if (const auto name = quill::ReadNbnsNodeStatusName(datagram)) {
    Check(size >= 57);
    Check(!name->empty() && name->size() <= 15 && name->back() != ' ');
  }
  if (size >= 2) {
    const auto request = quill::BuildNbnsNodeStatusRequest(static_cast<std::uint16_t>(data[0] << 8 | data[1]));
    Check(request[0] == data[0] && request[1] == data[1] && request[12] == 0x20 && request[49] == 1);
  }
  return 0;
}
