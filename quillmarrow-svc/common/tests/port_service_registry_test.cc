#include "common/port_service_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>

namespace quill {
namespace {

struct PortCase {
  std::int32_t protocol;
  std::int32_t port;
  std::string_view name;
  std::string_view description;
  std::string_view transport;
};

TEST(PortServiceRegistryTest, RegisteredPortsHaveTheirNames) {
  const PortCase cases[] = {
      {17, 5353, "mdns", "Multicast DNS", "udp"},
      {6, 22, "ssh", "The Secure Shell (SSH) Protocol", "tcp"},
      {6, 3389, "ms-wbt-server", "MS WBT Server", "tcp"},
      {6, 443, "https", "http protocol over TLS/SSL", "tcp"},
      {6, 0, "", "Reserved", "tcp"},
      {6, 4413, "vision-mon", "FORT\xC3\x89 Vision Monitoring platform", "tcp"},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.protocol << "/" << c.port);
    const PortService service = LookupPortService(c.protocol, c.port);
    EXPECT_TRUE(service.found);
    EXPECT_EQ(service.name, c.name);
    EXPECT_EQ(service.description, c.description);
    EXPECT_EQ(service.transport, c.transport);
  }
}

TEST(PortServiceRegistryTest, OtherProtocolsAndPortsOutOfRangeAreNotFound) {
  const std::pair<std::int32_t, std::int32_t> cases[] = {{1, 22}, {58, 443}, {6, 70000}, {6, 65536}, {17, -1}, {6, 65535}};
  for (const auto& [protocol, port] : cases) {
    SCOPED_TRACE(testing::Message() << protocol << "/" << port);
    const PortService service = LookupPortService(protocol, port);
    EXPECT_FALSE(service.found);
    EXPECT_TRUE(service.name.empty() && service.description.empty() && service.transport.empty());
  }
}

}  // namespace
}  // namespace quill
