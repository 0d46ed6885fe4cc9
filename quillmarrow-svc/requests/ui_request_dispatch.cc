#include "requests/ui_request_dispatch.h"

#include <utility>

#include "host/service_runtime.h"
#include "requests/ui_method_table.h"
#include "requests/ui_request_guard.h"
#include "ui/envelope.h"

namespace quill {

bool ServeUiRequest(ServiceRuntime& runtime, const ui::Envelope& request, ui::Envelope& response,
                    RawPayload& rawPayload) {
  const UiMethodEntry* entry = FindUiMethod(request.method);
  if (entry == nullptr) return false;
  UiReply reply;
  if (entry->operation == nullptr) {
    reply = UiReply{false, std::string(kUnavailableMethodText), {}};
  } else {
    reply = RunGuarded(*entry->group, [&] { return entry->operation(runtime, request); });
  }
  response.success = reply.success;
  response.message = std::move(reply.message);
  rawPayload = std::move(reply.rawPayload);
  return true;
}

}  // namespace quill
