// The filtering engine's state file and the security descriptors its
// callers hand it: neither may crash or grow without bound on any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/security_descriptor.h"
#include "platform/wfp_state_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::platform;
  WfpStore store = WfpStore::Empty();
  ParseWfpState(std::string_view(reinterpret_cast<const char*>(data), size), store);
  const Sid user = Sid::Make(SECURITY_NT_AUTHORITY, {18});
  const std::vector<SidView> sids{user.View()};
  AccessCheckSecurityDescriptor({data, size}, sids, 1);
  return 0;
}
