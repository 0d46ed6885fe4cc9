#include "commands/service_requests.h"

#include "service_client/service_client.h"

namespace quill::ui_lib {

Result<ServiceFrame, std::string> ServiceClientRequests::send_request(const std::string& method,
                                                                      const std::string& body) {
  return client_.send_request(method, body);
}

Result<std::string, std::string> ServiceClientRequests::call(const std::string& method, const std::string& body) {
  return client_.call(method, body);
}

ServiceConnectionState ServiceClientRequests::connection_state() const { return client_.connection_state(); }

void ServiceClientRequests::request_reconnect() { client_.request_reconnect(); }

}  // namespace quill::ui_lib
