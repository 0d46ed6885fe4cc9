#include "platform/elevation.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/host_query.h"
#include "platform/service_control.h"
#include "platform/text.h"

namespace quill::platform {

bool IsUserAnAdmin() { return geteuid() == 0; }

std::intptr_t ShellExecuteRunAs(std::u16string_view file, std::u16string_view parameters) {
  const char* socket = std::getenv(std::string(kHostSocketVariable).c_str());
  if (socket == nullptr || *socket == '\0') return SE_ERR_ACCESSDENIED;
  const char* display = std::getenv("DISPLAY");
  nlohmann::json request = {{"op", "runAs"},
                            {"file", Utf16ToUtf8(file)},
                            {"parameters", Utf16ToUtf8(parameters)},
                            {"display", display != nullptr ? display : ""}};
  nlohmann::json reply;
  if (host_protocol::AskHostOnce(socket, std::move(request), &reply) != ERROR_SUCCESS) return SE_ERR_ACCESSDENIED;
  const auto result = reply.find("result");
  if (result == reply.end() || !result->is_number_unsigned()) return SE_ERR_ACCESSDENIED;
  return static_cast<std::intptr_t>(result->get<std::uint32_t>());
}

std::optional<std::uint32_t> ElevationRequester() {
  if (!IsUserAnAdmin()) return std::nullopt;
  const char* text = std::getenv(std::string(kElevationRequesterVariable).c_str());
  if (text == nullptr) return std::nullopt;
  const std::string_view value(text);
  std::uint32_t uid = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), uid);
  if (error != std::errc() || end != value.data() + value.size() || value.empty()) return std::nullopt;
  return uid;
}

}  // namespace quill::platform
