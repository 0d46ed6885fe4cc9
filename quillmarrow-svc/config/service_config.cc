#include "config/service_config.h"

namespace quill {

const std::vector<std::uint16_t>& DefaultTryHardDiscoveryTcpPorts() {
  static const std::vector<std::uint16_t> ports{22,   80,   139,  443,  445,  3389,
                                                5000, 5357, 8008, 8009, 8080, 8443};
  return ports;
}

ServiceConfig::ServiceConfig()
    : securitySensitiveServices(PredefinedSensitiveServices()),
      tryHardDiscoveryTcpPorts(DefaultTryHardDiscoveryTcpPorts()) {}

}  // namespace quill
