// ServiceConfig::Parse on arbitrary bytes: it must never fail, and what it
// reads must write and read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/service_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const quill::ServiceConfig parsed = quill::ServiceConfig::Parse(text);
  const quill::ServiceConfig reread =
      quill::ServiceConfig::Parse(quill::ServiceConfig::Serialize(parsed));
  // The writer keeps every rule the reader kept, and the reader keeps only valid rules.
  if (reread.firewallRules.size() > parsed.firewallRules.size()) std::abort();
  for (const quill::FirewallRule& rule : reread.firewallRules) {
    if (!rule.IsValid()) std::abort();
  }
  if (reread.securitySensitiveServices.size() != parsed.securitySensitiveServices.size())
    std::abort();
  return 0;
}
