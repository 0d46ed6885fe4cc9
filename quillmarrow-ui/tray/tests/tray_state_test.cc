// The notification-area icon's status table, tooltip and menu; changes
// numbered so that a stale view never wins; the listeners.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "lib/tests/shell_fixture.h"
#include "tray/tray_events.h"
#include "tray/tray_state.h"

namespace quill::ui_lib {
namespace {

TrayFacts facts(bool connected, bool stop, std::uint32_t pending, std::uint32_t security) {
  TrayFacts f;
  f.connected = connected;
  f.emergencyStop = stop;
  f.pendingCount = pending;
  f.securityCount = security;
  return f;
}

TEST(TrayView, FollowsTheStatusTable) {
  struct Case {
    TrayFacts facts;
    TrayPicture picture;
    const char* tooltip;
  };
  const Case cases[] = {
      {facts(false, false, 0, 0), TrayPicture::Disconnected, "Quillmarrow disconnected"},
      {facts(false, true, 4, 0), TrayPicture::Disconnected, "Quillmarrow disconnected"},
      {facts(true, false, 0, 0), TrayPicture::Connected, "Protection active"},
      {facts(true, false, 2, 0), TrayPicture::ConnectedPending,
       "Protection active\nConnection requests (2)\nSecurity events (0)"},
      {facts(true, false, 0, 1), TrayPicture::Attention,
       "Waiting for your attention\nConnection requests (0)\nSecurity events (1)"},
      {facts(true, true, 0, 5), TrayPicture::Emergency,
       "Emergency stop - all traffic blocked\nConnection requests (0)\nSecurity events (5)"},
      {facts(true, true, 1, 5), TrayPicture::EmergencyPending,
       "Emergency stop - all traffic blocked\nConnection requests (1)\nSecurity events (5)"},
  };
  for (const Case& c : cases) {
    const TrayView view = tray_view(c.facts, 1);
    EXPECT_EQ(view.picture, c.picture) << c.tooltip;
    EXPECT_EQ(view.tooltip, c.tooltip);
  }
  const TrayView disconnected = tray_view(facts(false, true, 4, 0), 1);
  EXPECT_EQ(disconnected.pending.text, "Connection requests (4)");
  EXPECT_TRUE(disconnected.pending.enabled);
  EXPECT_FALSE(disconnected.security.enabled);
  const TrayView first = tray_view(TrayFacts(), 0);
  EXPECT_EQ(first.security.text, "Security events (0)");
  EXPECT_EQ(first.open, "Open Quillmarrow");
  EXPECT_EQ(first.exit, "Exit Quillmarrow");
}

TEST(TrayView, AViewOvertakenByALaterChangeIsNeverApplied) {
  Tray tray;
  std::vector<TrayView> views;
  tray.set_presenter([&](const TrayView& view) { views.push_back(view); });
  tray.set_connected(true);
  tray.set_pending_count(3);
  ASSERT_EQ(views.size(), 2u);
  TrayViewGate gate;
  // The newer view arrives first; the older one must not undo it.
  EXPECT_TRUE(gate.accept(views[1]));
  EXPECT_FALSE(gate.accept(views[0]));
  EXPECT_FALSE(gate.accept(views[1]));
}

TEST(TrayView, ConcurrentChangesEndWithTheNewestState) {
  Tray tray;
  TrayViewGate gate;
  std::mutex shownMutex;
  TrayView shown;
  tray.set_presenter([&](const TrayView& view) {
    if (!gate.accept(view)) return;
    std::lock_guard lock(shownMutex);
    shown = view;
  });
  std::vector<std::thread> threads;
  for (std::uint32_t t = 0; t < 4; ++t) {
    threads.emplace_back([&tray, t] {
      for (std::uint32_t i = 0; i < 200; ++i) tray.set_pending_count(t * 1000 + i);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(shown.sequence, tray.current_view().sequence);
  EXPECT_EQ(shown.pending.text, tray.current_view().pending.text);
}

// Answers the tray's two requests.
class TrayService final : public ServiceRequests {
 public:
  Result<ServiceFrame, std::string> send_request(const std::string&, const std::string&) override {
    return Result<ServiceFrame, std::string>::Fail("unused");
  }
  Result<std::string, std::string> call(const std::string& method, const std::string&) override {
    std::lock_guard lock(mutex);
    methods.push_back(method);
    if (method == "firewall.get_emergency_stop") return Result<std::string, std::string>::Ok(R"({"active":true})");
    return Result<std::string, std::string>::Ok(R"({"requests":[{"a":1},{"a":2}]})");
  }
  ServiceConnectionState connection_state() const override { return {}; }
  void request_reconnect() override {}
  std::mutex mutex;
  std::vector<std::string> methods;
};

TEST(TrayListeners, EventsSetTheCountsAndStartTheRightRefreshes) {
  Tray tray;
  TrayService service;
  {
    TaskPool pool(1);
    const tray::TrayFeed feed{tray, service, pool};
    tray::on_service_event(feed, R"({"method":"firewall.pending_changed","message":"{\"pendingCount\":7,\"added\":[]}","serverTimeUnixMs":1})");
    tray::on_service_event(feed, R"({"method":"state.changed","message":"{\"domain\":\"firewall\",\"keys\":[\"runtimeDecision\"],\"revision\":1}","serverTimeUnixMs":1})");
    tray::on_service_event(feed, R"({"method":"state.changed","message":"{\"domain\":\"apps\",\"keys\":[],\"revision\":2}","serverTimeUnixMs":1})");
    tray::on_service_event(feed, "not json");
  }
  EXPECT_EQ(tray.current_view().pending.text, "Connection requests (7)");
  EXPECT_TRUE(service.methods.empty());
  {
    TaskPool pool(1);
    const tray::TrayFeed feed{tray, service, pool};
    tray::on_service_event(feed, R"({"method":"state.changed","message":"{\"domain\":\"firewall\",\"keys\":[\"emergencyStop\"],\"revision\":3}","serverTimeUnixMs":1})");
  }
  EXPECT_EQ(service.methods, std::vector<std::string>{"firewall.get_emergency_stop"});
  {
    TaskPool pool(1);
    const tray::TrayFeed feed{tray, service, pool};
    tray::on_connection_state_event(feed, R"({"connected":true,"status":"connected","errorMessage":""})");
  }
  EXPECT_EQ(tray.current_view().status, TrayStatus::EmergencyStop);
  EXPECT_EQ(tray.current_view().pending.text, "Connection requests (2)");
}

}  // namespace
}  // namespace quill::ui_lib
