// The service operations a command body uses, behind one seam so a test can
// record the exact method and body a command sends. The program passes the
// adapter over its one ServiceClient.
#pragma once

#include <string>

#include "pipe_io/result.h"
#include "service_client/connection_records.h"
#include "service_client/frame_codec.h"

namespace quill::ui_lib {

class ServiceClient;

class ServiceRequests {
 public:
  virtual ~ServiceRequests() = default;
  virtual Result<ServiceFrame, std::string> send_request(const std::string& method, const std::string& body) = 0;
  virtual Result<std::string, std::string> call(const std::string& method, const std::string& body) = 0;
  virtual ServiceConnectionState connection_state() const = 0;
  virtual void request_reconnect() = 0;
};

// Forwards to a ServiceClient that outlives the adapter.
class ServiceClientRequests final : public ServiceRequests {
 public:
  explicit ServiceClientRequests(ServiceClient& client) : client_(client) {}
  Result<ServiceFrame, std::string> send_request(const std::string& method, const std::string& body) override;
  Result<std::string, std::string> call(const std::string& method, const std::string& body) override;
  ServiceConnectionState connection_state() const override;
  void request_reconnect() override;

 private:
  ServiceClient& client_;
};

}  // namespace quill::ui_lib
