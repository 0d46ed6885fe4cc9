// The service process's readers of quillhost's frames: one JSON object per
// line, each handed to every reader the platform's clients use on what the
// machine sends (the dispatcher's messages, the device handle's completions,
// the filtering engine's replies and notifications, the adapter watch's
// changes, the service-control replies). No frame may crash a reader, and
// what a reader accepts must agree with the fields it read.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

#include "fuzz_check.h"
#include "platform/filtering_engine_client.h"
#include "platform/host_device_io.h"
#include "platform/host_protocol.h"
#include "platform/ip_adapters_host.h"
#include "platform/service_control_socket.h"
#include "platform/wfp_wire.h"

namespace {

using nlohmann::json;
using quill::fuzz::Check;
namespace platform = quill::platform;
namespace hp = platform::host_protocol;
namespace wire = platform::wfp_wire;

// The hex text of a field, as the readers take it.
std::size_t HexLength(const json& frame, const char* key) {
  const auto it = frame.find(key);
  return it != frame.end() && it->is_string() ? it->get_ref<const std::string&>().size() : 0;
}

void ReadDispatcherMessage(const json& frame) {
  const auto message = platform::ReadDispatcherMessage(frame);
  if (!message) return;
  Check(hp::ReadName(frame, "name").has_value());
  if (const auto* control = std::get_if<platform::ServiceControlMessage>(&*message)) {
    Check(control->data.size() * 2 == HexLength(frame, "data"));
  }
}

void ReadDeviceFrames(const json& frame) {
  (void)platform::ReadDeviceOpenReply(frame);
  const auto completion = platform::ReadDeviceCompletionFrame(frame);
  if (completion) Check(completion->output.size() * 2 == HexLength(frame, "output"));
}

void ReadEngineFrames(const json& frame) {
  namespace ef = platform::engine_frames;
  (void)ef::ReplyResult(frame);
  ef::FilterChangeNotification notification;
  if (ef::ReadSessionFrame(frame, notification) == ef::FrameKind::Notification) {
    Check(wire::FilterChangeFromJson(wire::ToJson(notification.change)).has_value());
  }
  const auto filters = ef::ReadEnumerationPage<platform::WfpFilter>(frame, wire::FilterFromJson);
  const auto callouts = ef::ReadEnumerationPage<platform::WfpCallout>(frame, wire::CalloutFromJson);
  if (filters) Check(filters->items.size() == frame.at("items").size());
  if (callouts) Check(callouts->items.size() == frame.at("items").size());
}

// A table the watch accepts writes and reads back as itself.
void ReadAdapterChange(const json& frame) {
  const auto adapters = platform::ReadAdaptersChanged(frame);
  if (!adapters) return;
  const json written = platform::AdaptersToJson(*adapters);
  const auto reread = platform::AdaptersFromJson(written);
  Check(reread.has_value() && platform::AdaptersToJson(*reread) == written);
}

void ReadServiceReplies(const json& frame) {
  (void)hp::ReadUint32(frame, "error");
  (void)hp::ReadUint32(frame, "processId");
  (void)hp::ReadUint64(frame, "handle");
  if (const auto status = frame.find("status"); status != frame.end()) (void)hp::StatusFromJson(*status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const json frame = json::parse(text.substr(0, end), nullptr, false);
    text.remove_prefix(std::min(end + 1, text.size()));
    // The frame reader hands on objects only.
    if (!frame.is_object()) continue;
    ReadDispatcherMessage(frame);
    ReadDeviceFrames(frame);
    ReadEngineFrames(frame);
    ReadAdapterChange(frame);
    ReadServiceReplies(frame);
  }
  return 0;
}
