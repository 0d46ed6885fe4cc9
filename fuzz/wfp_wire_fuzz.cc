// The filtering engine's messages on quillhost's socket: one JSON request per
// line, the first opening the session, served against a fresh in-memory
// engine. No bytes may crash the server side, and every object it gives
// back must read back through the client's decoders.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/filtering_engine.h"
#include "platform/filtering_engine_session_server.h"
#include "platform/wfp_wire.h"
#include "fuzz_check.h"

namespace {

using nlohmann::json;
using quill::fuzz::Check;
namespace wire = quill::platform::wfp_wire;

// Every object of a reply decodes again.
void CheckReply(const json& reply) {
  if (const auto it = reply.find("object"); it != reply.end()) {
    Check(wire::FilterFromJson(*it) || wire::CalloutFromJson(*it) || wire::SublayerFromJson(*it) ||
          wire::ProviderFromJson(*it));
  }
  if (const auto it = reply.find("items"); it != reply.end()) {
    for (const json& item : *it) Check(wire::FilterFromJson(item) || wire::CalloutFromJson(item));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quill::platform;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  FilteringEngine engine;
  FilteringEngineSessionServer server(engine, [](const json& frame) {
    if (frame.contains("change")) Check(wire::FilterChangeFromJson(frame.at("change")).has_value());
    return true;
  });
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const json request = json::parse(text.substr(0, end), nullptr, false);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (!request.is_object()) continue;
    (void)wire::FilterFromJson(request);
    (void)wire::FilterEnumTemplateFromJson(request);
    if (first) {
      first = false;
      server.Open(request);
      if (!server.IsOpen()) return 0;
      continue;
    }
    if (!server.IsOpen()) break;
    CheckReply(server.Handle(request));
  }
  engine.WaitForChangeDelivery();
  return 0;
}
