#include "platform/network_change.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "platform/ip_adapters.h"
#include "platform/ip_route_table.h"

namespace quill::platform {
namespace {

TEST(NetworkChangeTest, AdapterChangesReachBothKindsUntilCancelled) {
  std::atomic<int> addresses{0};
  std::atomic<int> interfaces{0};
  NetworkChangeHandle address = 0;
  NetworkChangeHandle interface = 0;
  ASSERT_EQ(NotifyNetworkChange(NetworkChangeKind::UnicastAddress, [&](MibNotificationType) { ++addresses; }, &address),
            ERROR_SUCCESS);
  ASSERT_EQ(NotifyNetworkChange(NetworkChangeKind::Interface, [&](MibNotificationType) { ++interfaces; }, &interface),
            ERROR_SUCCESS);
  EXPECT_NE(address, interface);
  ScopedAdapterTable table({});
  table.Replace({});
  RaiseNetworkChange(NetworkChangeKind::Interface);
  EXPECT_EQ(addresses.load(), 1);
  EXPECT_EQ(interfaces.load(), 2);

  EXPECT_EQ(CancelNetworkChangeNotification(address), ERROR_SUCCESS);
  EXPECT_EQ(CancelNetworkChangeNotification(address), ERROR_INVALID_HANDLE);
  table.Replace({});
  EXPECT_EQ(addresses.load(), 1);
  EXPECT_EQ(CancelNetworkChangeNotification(interface), ERROR_SUCCESS);
  EXPECT_EQ(NetworkChangeRegistrationCount(), 0u);
}

TEST(NetworkChangeTest, RouteTableChangesReachOnlyTheRouteKind) {
  std::atomic<int> routes{0};
  std::atomic<int> interfaces{0};
  NetworkChangeHandle route = 0;
  NetworkChangeHandle interface = 0;
  ASSERT_EQ(NotifyNetworkChange(NetworkChangeKind::Route, [&](MibNotificationType) { ++routes; }, &route),
            ERROR_SUCCESS);
  ASSERT_EQ(NotifyNetworkChange(NetworkChangeKind::Interface, [&](MibNotificationType) { ++interfaces; }, &interface),
            ERROR_SUCCESS);
  ScopedRouteTable table({});
  table.Replace({IpForwardRow{}});
  EXPECT_EQ(routes.load(), 1);
  EXPECT_EQ(interfaces.load(), 0);
  FailNextNetworkChangeRegistration(NetworkChangeKind::Route, ERROR_NOT_ENOUGH_MEMORY);
  NetworkChangeHandle refused = 0;
  EXPECT_EQ(NotifyNetworkChange(NetworkChangeKind::Route, [](MibNotificationType) {}, &refused),
            ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CancelNetworkChangeNotification(route), ERROR_SUCCESS);
  table.Replace({});
  EXPECT_EQ(routes.load(), 1);
  EXPECT_EQ(CancelNetworkChangeNotification(interface), ERROR_SUCCESS);
}

TEST(NetworkChangeTest, ACancelWaitsForTheCallbackInFlight) {
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<bool> finished{false};
  NetworkChangeHandle handle = 0;
  ASSERT_EQ(NotifyNetworkChange(
                NetworkChangeKind::Interface,
                [&](MibNotificationType) {
                  entered.set_value();
                  released.wait();
                  finished = true;
                },
                &handle),
            ERROR_SUCCESS);
  std::thread raiser([] { RaiseNetworkChange(NetworkChangeKind::Interface); });
  entered.get_future().wait();
  auto cancel = std::async(std::launch::async, [&] { return CancelNetworkChangeNotification(handle); });
  EXPECT_EQ(cancel.wait_for(std::chrono::milliseconds(30)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(cancel.get(), ERROR_SUCCESS);
  EXPECT_TRUE(finished.load());
  raiser.join();
}

TEST(NetworkChangeTest, RegistrationsFailAsInstalledAndRefuseBadArguments) {
  NetworkChangeHandle handle = 0;
  EXPECT_EQ(NotifyNetworkChange(NetworkChangeKind::Interface, {}, &handle), ERROR_INVALID_PARAMETER);
  FailNextNetworkChangeRegistration(NetworkChangeKind::UnicastAddress, ERROR_NOT_SUPPORTED);
  EXPECT_EQ(NotifyNetworkChange(NetworkChangeKind::UnicastAddress, [](MibNotificationType) {}, &handle),
            ERROR_NOT_SUPPORTED);
  ASSERT_EQ(NotifyNetworkChange(NetworkChangeKind::UnicastAddress, [](MibNotificationType) {}, &handle),
            ERROR_SUCCESS);
  EXPECT_EQ(CancelNetworkChangeNotification(handle), ERROR_SUCCESS);
}

}  // namespace
}  // namespace quill::platform
