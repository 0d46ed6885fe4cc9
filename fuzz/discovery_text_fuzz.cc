// The discovery text routines over arbitrary text (the first byte picks
// one): header values come trimmed, element texts are trimmed and free of
// markup, percent-decoding never lengthens its text, and every WS-Discovery
// fact has a value.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "discovery/discovery_text.h"
#include "discovery/passive_announcements.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

namespace {

bool Trimmed(std::string_view text) {
  if (text.empty()) return true;
  const char first = text.front();
  const char last = text.back();
  return first != ' ' && first != '\t' && last != ' ' && last != '\t' && last != '\r' && last != '\n';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 4) {
    case 0:
      for (const auto& [name, value] : quill::ParseHttpHeaders(text)) {
        Check(name.find(':') == std::string::npos && Trimmed(value));
      }
      break;
    case 1:
      for (const char* element : {"friendlyName", "Types", "Address", "Scopes"}) {
        for (const std::string& found : quill::ExtractXmlElementTexts(text, element)) {
          Check(!found.empty() && found.find('<') == std::string::npos && Trimmed(found));
        }
        if (const auto first = quill::FindXmlElementText(text, element)) Check(!first->empty());
      }
      break;
    case 2:
      Check(quill::PercentDecode(text).size() <= text.size());
      break;
    default: {
      quill::LocalDeviceDetection record;
      quill::ParseWsDiscoveryMetadata(record, text);
      for (const quill::LocalDeviceMetadataFact& fact : record.metadata) Check(!fact.value.empty());
      break;
    }
  }
  return 0;
}
