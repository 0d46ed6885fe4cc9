// The description fetch against a device of the in-process simulated
// network: what it refuses to fetch, the 64 KiB cap, a body that never
// comes, a closed port.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>

#include "discovery/active_discovery.h"
#include "discovery/device_description_fetch.h"
#include "platform/local_network.h"
#include "platform/sockets.h"

namespace quill {
namespace {

using namespace std::chrono_literals;
using platform::LocalDevice;
using platform::LocalHttpPath;
using platform::LocalTcpPortState;
using platform::ScopedLocalNetwork;

LocalDevice Printer(std::vector<LocalHttpPath> paths) {
  LocalDevice device;
  device.address = {192, 168, 1, 60};
  device.tcp[8080] = LocalTcpPortState::Open;
  device.tcp[81] = LocalTcpPortState::Silent;
  device.http = std::move(paths);
  return device;
}

class DeviceDescriptionFetchTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(platform::EnsureWinsockStarted(), 0); }
};

TEST_F(DeviceDescriptionFetchTest, BodyIsCutAtSixtyFourKibibytesOfAHundredMegabyteDescription) {
  const std::string huge(100u << 20, 'x');
  ScopedLocalNetwork network({Printer({LocalHttpPath{8080, "/big.xml", 200, "text/xml", huge}})});
  const auto started = std::chrono::steady_clock::now();
  const auto body = FetchDeviceDescription("http://192.168.1.60:8080/big.xml", "192.168.1.60", 2000);
  ASSERT_TRUE(body.has_value());
  EXPECT_EQ(body->size(), kMaxDescriptionBytes);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
}

TEST_F(DeviceDescriptionFetchTest, RefusedUrlsAndFailedConnectsGiveNothing) {
  ScopedLocalNetwork network({Printer({LocalHttpPath{8080, "/d.xml", 200, "text/xml", "<a/>"}})});
  struct Case {
    const char* url;
    const char* expectedHost;
  };
  for (const Case& c : {Case{"http://192.168.1.60:8080/d.xml", "192.168.1.6"},
                        Case{"HTTPS://192.168.1.60:8080/d.xml", "192.168.1.60"},
                        Case{"ftp://192.168.1.60/d.xml", "192.168.1.60"}, Case{"192.168.1.60/d.xml", "192.168.1.60"},
                        Case{"http://192.168.1.60:99999/d.xml", "192.168.1.60"},
                        Case{"http://192.168.1.60:9/d.xml", "192.168.1.60"},   // refused
                        Case{"http://192.168.1.60:81/d.xml", "192.168.1.60"}}) {  // silent
    EXPECT_FALSE(FetchDeviceDescription(c.url, c.expectedHost, 150).has_value()) << c.url;
  }
  EXPECT_EQ(FetchDeviceDescription("http://192.168.1.60:8080/d.xml", "192.168.1.60", 2000), "<a/>");
  EXPECT_EQ(FetchDeviceDescription("http://192.168.1.60:8080/none.xml", "192.168.1.60", 2000), "");
}

TEST_F(DeviceDescriptionFetchTest, BodyThatNeverComesEndsAfterTheReceiveTimeoutWithWhatArrived) {
  ScopedLocalNetwork network({Printer({LocalHttpPath{8080, "/d.xml", 200, "text/xml", "<a/>", true}})});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(FetchDeviceDescription("http://192.168.1.60:8080/d.xml", "192.168.1.60", 200), "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

}  // namespace
}  // namespace quill
