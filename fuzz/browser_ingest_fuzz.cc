// The service's reading of a browser batch over arbitrary text: no more
// records than observations, and every record one the address metadata can
// hold (family 4 or 6, a UTF-8 name of 1..253 normalised bytes, source
// "browser").
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "address_metadata/browser_batch.h"
#include "fuzz_check.h"
#include "platform/text.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view request(reinterpret_cast<const char*>(data), size);
  const quill::BrowserBatch batch = quill::ReadBrowserBatch(request);
  const auto records = quill::BrowserNameRecords(request, 1767225600);
  Check(records.size() <= batch.received);
  for (const quill::IpMetadataRecord& record : records) {
    Check(record.addressFamily == 4 || record.addressFamily == 6);
    Check(!record.normalizedName.empty() && record.normalizedName.size() <= 253);
    Check(quill::platform::Utf8ToUtf16Strict(record.name).has_value());
    Check(record.source == "browser" && record.expiresAt == 1767225600 + 86400);
  }
  return 0;
}
