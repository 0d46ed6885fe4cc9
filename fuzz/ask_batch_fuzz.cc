// The driver's ask batch parser over arbitrary bytes. Besides staying in
// bounds, every request it returns must carry an image path and an identity
// whose fields agree with its kind, and it never returns more records than
// the header counts.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "firewall/ask_batch.h"
#include "platform/error.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  quill::AskBatch batch;
  try {
    batch = quill::ParseAskBatch({data, size});
  } catch (const quill::platform::HresultError& error) {
    Check(error.message() == u"Invalid driver request batch");
    return 0;
  }
  std::uint32_t count = 0;
  if (size >= 8) std::memcpy(&count, data + 4, sizeof(count));
  Check(batch.requests.size() + batch.rejected.size() <= count);
  for (const quill::AppFwRequest& request : batch.requests) {
    Check(!request.imagePath.empty());
    using Kind = quill::RequestIdentityKind;
    Check(request.packageSid.empty() == (request.identityKind != Kind::Package));
    Check(request.serviceSids.size() == (request.identityKind == Kind::Service ? 1u : 0u));
    for (const auto& sid : request.serviceSids) Check(!sid.empty());
  }
  return 0;
}
