#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "updates/document_readers.h"
#include "updates/feed_selection.h"
#include "updates/release_checks.h"
#include "updates/tests/update_peer_fixture.h"

namespace quill::ui_lib::updates {
namespace {

using ::testing::StartsWith;

std::string padded_feed(std::size_t size) {
  std::string feed = feed_json(release_json("1.4.2", false));
  feed.append(size - feed.size(), ' ');
  return feed;
}

class UpdateCheckTest : public ::testing::Test {
 protected:
  // A manual check against a peer answering /latest with `answer`.
  UpdateStatus check_against(const nlohmann::json& answer, bool manual = true) {
    peer_ = world.start_peer({{"/latest", answer}});
    return world.create().check(manual);
  }
  std::vector<std::string> logged_paths() {
    std::vector<std::string> paths;
    for (nlohmann::json request = peer_->next_request(500); !request.is_null(); request = peer_->next_request(500)) {
      paths.push_back(request["path"]);
    }
    return paths;
  }

  UpdatePeerWorld world;
  std::unique_ptr<HttpsPeer> peer_;
};

TEST_F(UpdateCheckTest, EveryFetchFailureBecomesItsSentence) {
  const std::string valid = feed_json(release_json("1.4.2", false));
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"status", 200}, {"body", valid}, {"head_delay", 2.2}}, "The update service did not respond in time."},
      {{{"status", 301}, {"headers", {{"Location", "/moved"}}}, {"body", valid}}, "The update service returned HTTP 301."},
      {{{"status", 302}, {"headers", {{"Location", "/moved"}}}, {"body", valid}}, "The update service returned HTTP 302."},
      {{{"status", 503}, {"body", "busy"}}, "The update service returned HTTP 503."},
      {{{"declare", 262'145}, {"body", padded_feed(262'145)}}, "The update response was too large."},
      {{{"chunked", true}, {"fill", 262'145}, {"piece", 16'384}}, "The update response was too large."},
      {{{"declare", nullptr}, {"fill", 262'145}}, "The update response was too large."},
      {{{"body", valid}, {"piece", 10}, {"pause", 2.2}, {"pause_after", 1}}, "The update response did not finish in time."},
      {{{"body", feed_json(release_json("1.4.2", false), "null", 2)}}, "Unsupported update response schema 2."},
      {{{"body", R"({"schemaVersion":1,"latestStable":null,"latestBeta":)" + release_json("1.4.3", false) + "}"}},
       *validate_release(*parse_update_feed(feed_json("null", release_json("1.4.3", false))).value().latestBeta, true)},
      {{{"chunked", true}, {"body", valid}, {"close_after", 20}},
       "The update response could not be read: The connection with the server was terminated abnormally"},
  };
  for (const auto& [answer, expected] : cases) {
    const UpdateStatus status = check_against(answer);
    EXPECT_EQ(status.phase, UpdatePhase::Failed) << answer.dump().substr(0, 120);
    EXPECT_EQ(status.error, expected) << answer.dump().substr(0, 120);
    EXPECT_EQ(status.lastError, expected);
    EXPECT_EQ(status.lastResult, LastCheckResult::Error);
    // Nothing is followed: only the feed was asked for.
    EXPECT_THAT(logged_paths(), ::testing::ElementsAre("/latest")) << answer.dump().substr(0, 120);
  }
  const UpdateStatus invalid = check_against({{"body", "{not json"}});
  EXPECT_THAT(*invalid.error, StartsWith("The update response was invalid: "));
  EXPECT_GT(invalid.error->size(), std::string("The update response was invalid: ").size());
}

TEST_F(UpdateCheckTest, TheLimitIsReadWholeAndSlowSteadyPiecesAreNotCutOff) {
  const std::pair<nlohmann::json, const char*> cases[] = {
      {{{"declare", 262'144}, {"body", padded_feed(262'144)}}, "exactly the limit"},
      {{{"chunked", true}, {"body", padded_feed(262'144)}, {"piece", 100'000}}, "chunked at the limit"},
      {{{"body", padded_feed(600)}, {"piece", 200}, {"pause", 1.0}}, "a piece every second, each wait 1.5 s"},
  };
  for (const auto& [answer, name] : cases) {
    const UpdateStatus status = check_against(answer);
    EXPECT_EQ(status.phase, UpdatePhase::Available) << name << ": " << status.error.value_or("");
    ASSERT_TRUE(status.availableUpdate) << name;
    EXPECT_EQ(status.availableUpdate->version, "1.4.2");
  }
  const nlohmann::json request = [&] {
    check_against({{"body", feed_json("null")}});
    return peer_->next_request();
  }();
  EXPECT_EQ(request["headers"]["accept"], "application/json");
  EXPECT_EQ(request["headers"]["user-agent"], "Quillmarrow/1.0.4");
  EXPECT_EQ(request["headers"]["host"], "updates.quillmarrow.test");
}

// The product's own waits, once in real time: a head after 31 s and a 31 s pause in the body
// end the check, pieces 20 s apart do not.
TEST_F(UpdateCheckTest, TheProductsThirtySecondWaitsHoldInRealTime) {
  world.timings = UpdateTimings{};
  const std::string valid = feed_json(release_json("1.4.2", false));
  const UpdateStatus late = check_against({{"status", 200}, {"body", valid}, {"head_delay", 31}});
  EXPECT_EQ(late.error, "The update service did not respond in time.");
  const UpdateStatus paused = check_against({{"body", valid}, {"piece", 10}, {"pause", 31}, {"pause_after", 1}});
  EXPECT_EQ(paused.error, "The update response did not finish in time.");
  const UpdateStatus steady = check_against({{"body", valid}, {"piece", valid.size() / 2 + 1}, {"pause", 20}});
  EXPECT_EQ(steady.phase, UpdatePhase::Available) << steady.error.value_or("");
}

TEST_F(UpdateCheckTest, WrongPeersAndNamesAreRefusedBeforeAnythingIsRead) {
  const std::string valid = feed_json(release_json("1.4.2", false));
  // No listener.
  world.machine.WriteFile(u"C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1:1 updates.quillmarrow.test\n");
  EXPECT_EQ(world.create().check(true).error,
            "Quillmarrow could not reach the update service: A connection with the server could not be established");
  // An unmapped name is never asked of anyone.
  world.machine.WriteFile(u"C:\\Windows\\System32\\drivers\\etc\\hosts", "127.0.0.1 localhost\n");
  EXPECT_EQ(world.create().check(true).error,
            "Quillmarrow could not reach the update service: The server name or address could not be resolved");
  // A name that maps off loopback is not followed either.
  world.machine.WriteFile(u"C:\\Windows\\System32\\drivers\\etc\\hosts", "10.77.0.1 updates.quillmarrow.test\n");
  EXPECT_EQ(world.create().check(true).error,
            "Quillmarrow could not reach the update service: The server name or address could not be resolved");

  // A certificate for another name, and one from a CA the machine does not trust.
  const std::string other = world.folder() + "/other-name";
  const std::string untrusted = world.folder() + "/untrusted";
  std::filesystem::create_directories(other);
  std::filesystem::create_directories(untrusted + "/ca");
  run_peer_tool({"make-cert", other, world.folder() + "/ca", "other.quillmarrow.test"});
  run_peer_tool({"make-ca", untrusted + "/ca"});
  run_peer_tool({"make-cert", untrusted, untrusted + "/ca", "updates.quillmarrow.test"});
  for (const std::string& certs : {other, untrusted}) {
    HttpsPeer peer(world.folder(), {{"/latest", {{"body", valid}}}}, certs);
    world.map_hosts_to(peer);
    EXPECT_EQ(world.create().check(true).error, "Quillmarrow could not reach the update service: A security error occurred")
        << certs;
    EXPECT_TRUE(peer.next_request(500).is_null()) << certs;
  }

  // Installer addresses on another host, port or with a query fail the feed.
  for (const char* address : {"https://evil.quillmarrow.test/Quillmarrow-1.4.2-x64.exe",
                              "https://downloads.quillmarrow.test:8443/Quillmarrow-1.4.2-x64.exe",
                              "https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe?x=1"}) {
    std::string release = release_json("1.4.2", false);
    const std::string good = "https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe";
    release.replace(release.find(good), good.size(), address);
    const UpdateFeed feed = parse_update_feed(feed_json(release)).value();
    const std::optional<std::string> expected = validate_feed(feed);
    ASSERT_TRUE(expected) << address;
    const UpdateStatus status = check_against({{"body", feed_json(release)}});
    EXPECT_EQ(status.error, expected) << address;
    EXPECT_THAT(logged_paths(), ::testing::ElementsAre("/latest"));
  }
}

TEST_F(UpdateCheckTest, AutomaticChecksAnnounceEachReleaseOnceAndManualOnesNever) {
  const auto available_events = [&] {
    int count = 0;
    for (const auto& [event, payload] : world.events.take()) count += event == "update://available";
    return count;
  };
  const UpdateManager manager = world.create();
  peer_ = world.start_peer({{"/latest", {{"body", feed_json(release_json("1.4.2", false))}}}});
  EXPECT_EQ(manager.check(true).phase, UpdatePhase::Available);
  EXPECT_EQ(available_events(), 0);
  EXPECT_FALSE(manager.lock_state()->persisted.lastNotifiedRelease);
  EXPECT_EQ(manager.check(false).phase, UpdatePhase::Available);
  EXPECT_EQ(available_events(), 1);
  manager.check(false);
  EXPECT_EQ(available_events(), 0);
  EXPECT_EQ(manager.lock_state()->persisted.lastNotifiedRelease, "1.4.2:stable");

  peer_ = world.start_peer({{"/latest", {{"body", feed_json(release_json("1.4.3", false))}}}});
  manager.check(false);
  const auto events = world.events.take();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().first, "update://available");
  EXPECT_EQ(nlohmann::json::parse(events.back().second)["release"]["version"], "1.4.3");

  peer_ = world.start_peer({{"/latest", {{"body", feed_json(release_json("1.0.4", false))}}}});
  const UpdateStatus current = manager.check(false);
  EXPECT_EQ(current.phase, UpdatePhase::Current);
  EXPECT_EQ(current.lastResult, LastCheckResult::Current);
  EXPECT_FALSE(current.availableUpdate);
  EXPECT_EQ(manager.lock_state()->persisted.consecutiveAutomaticFailures, 0u);
  const std::uint64_t delay = *current.nextAutomaticCheckAt - world.now_ms();
  EXPECT_GE(delay, 79'200'000u);
  EXPECT_LE(delay, 79'200'000u + 240u * 60'000u);
  EXPECT_EQ(delay % 60'000, 0u);
}

TEST_F(UpdateCheckTest, TwoChecksAtOnceMakeOneRequestAndADownloadTakesOverACheck) {
  const UpdateManager manager = world.create();
  peer_ = world.start_peer({{"/latest", {{"body", feed_json(release_json("1.4.2", false))}, {"head_delay", 0.8}}}});
  std::future<UpdateStatus> first = std::async(std::launch::async, [&] { return manager.check(true); });
  while (manager.status().phase != UpdatePhase::Checking) std::this_thread::yield();
  EXPECT_EQ(manager.check(true).phase, UpdatePhase::Checking);
  EXPECT_EQ(first.get().phase, UpdatePhase::Available);
  EXPECT_THAT(logged_paths(), ::testing::ElementsAre("/latest"));

  // The download claims the state while a slow check fetches; the check then records nothing.
  peer_ = world.start_peer({{"/latest", {{"body", feed_json(release_json("1.4.3", false))}, {"head_delay", 0.8}}},
                            {"/Quillmarrow-1.4.2-x64.exe", {{"status", 404}}}});
  std::future<UpdateStatus> slow = std::async(std::launch::async, [&] { return manager.check(true); });
  while (manager.status().phase != UpdatePhase::Checking) std::this_thread::yield();
  const UpdateStatus downloaded = manager.download_and_install();
  EXPECT_EQ(downloaded.error, "The installer server returned HTTP 404.");
  const UpdateStatus replaced = slow.get();
  EXPECT_EQ(replaced.phase, UpdatePhase::Failed);
  EXPECT_EQ(replaced.error, "The installer server returned HTTP 404.");
  EXPECT_EQ(manager.status().availableUpdate->version, "1.4.2");
}

TEST(ReleaseSelection, TheBetaBuildOffersWhatItsRowsSay) {
  const std::string s142 = release_json("1.4.2", false), b142 = release_json("1.4.2", true);
  const std::string b150 = release_json("1.5.0", true), s104 = release_json("1.0.4", false);
  struct Row {
    std::string stable, beta;
    bool installedBeta, includeBeta;
    std::optional<std::string> offered;  // "version:channel"
  };
  const Row rows[] = {
      {s142, "null", false, false, "1.4.2:stable"},
      {"null", b150, false, false, std::nullopt},
      {s142, b150, false, true, "1.5.0:beta"},
      {s142, b142, false, true, "1.4.2:stable"},
      {"null", b150, true, false, "1.5.0:beta"},
      {s142, b150, true, false, "1.4.2:stable"},
      {s142, b150, true, true, "1.5.0:beta"},
      {s104, "null", true, true, std::nullopt},
      {"null", "null", true, true, std::nullopt},
  };
  for (const Row& row : rows) {
    const UpdateFeed feed = parse_update_feed(feed_json(row.stable, row.beta)).value();
    const std::optional<UpdateRelease> chosen = select_release(feed, {1, 0, 4}, row.installedBeta, row.includeBeta);
    const std::optional<std::string> key =
        chosen ? std::optional(chosen->version + (chosen->isBeta ? ":beta" : ":stable")) : std::nullopt;
    EXPECT_EQ(key, row.offered) << row.stable.substr(0, 20) << " / " << row.beta.substr(0, 20) << " " << row.installedBeta
                                << row.includeBeta;
  }
}

TEST(AutomaticFailures, BackOffGrowsAndTheFirstTwoStaySilent) {
  UpdateMachine world;
  const UpdateManager manager = world.create();
  struct Row {
    std::uint32_t n;
    std::uint64_t delayMinutes;  // with r = 1000
    UpdatePhase phase;
  };
  const Row rows[] = {{1, 5 + 1000 % 5, UpdatePhase::Current},
                      {2, 10 + 1000 % 10, UpdatePhase::Current},
                      {3, 20 + 1000 % 20, UpdatePhase::Failed},
                      {8, 360 + 1000 % 360, UpdatePhase::Failed}};
  for (const Row& row : rows) {
    UpdateManagerState state;
    state.persisted.consecutiveAutomaticFailures = row.n - 1;
    state.persisted.lastResult = LastCheckResult::Current;
    state.persisted.lastCheckedAt = 7;
    manager.record_check_failure(state, false, "T", 1'000'000, 1000);
    EXPECT_EQ(state.persisted.consecutiveAutomaticFailures, row.n);
    EXPECT_EQ(state.persisted.nextAutomaticCheckAt, 1'000'000 + row.delayMinutes * 60'000) << row.n;
    EXPECT_EQ(state.phase, row.phase) << row.n;
    EXPECT_FALSE(state.error);
    if (row.n <= 2) {
      EXPECT_EQ(state.persisted.lastCheckedAt, 7u);
      EXPECT_EQ(state.persisted.lastResult, LastCheckResult::Current);
      EXPECT_FALSE(state.persisted.lastError);
    } else {
      EXPECT_EQ(state.persisted.lastCheckedAt, 1'000'000u);
      EXPECT_EQ(state.persisted.lastError, "T");
    }
  }
  UpdateManagerState known;
  known.phase = UpdatePhase::Failed;
  known.persisted.availableUpdate = UpdateRelease{};
  manager.record_check_failure(known, false, "T", 0, 0);
  EXPECT_EQ(known.phase, UpdatePhase::Available);
  UpdateManagerState never;
  never.phase = UpdatePhase::Failed;
  manager.record_check_failure(never, false, "T", 0, 0);
  EXPECT_EQ(never.phase, UpdatePhase::Idle);

  UpdateManagerState manual;
  manual.persisted.consecutiveAutomaticFailures = 4;
  manual.persisted.nextAutomaticCheckAt = 99;
  manager.record_check_failure(manual, true, "T", 5, 0);
  EXPECT_EQ(manual.phase, UpdatePhase::Failed);
  EXPECT_EQ(manual.error, "T");
  EXPECT_EQ(manual.persisted.consecutiveAutomaticFailures, 4u);
  EXPECT_EQ(manual.persisted.nextAutomaticCheckAt, 99u);
}

TEST(UpdateScheduler, ChecksOnlyWhenDueAndOnlyAfterItsPause) {
  UpdatePeerWorld world;
  world.timings.schedulerPauseMs = 300;
  const auto peer = world.start_peer({{"/latest", {{"body", feed_json("null")}}}});
  const UpdateManager manager = world.create();
  manager.lock_state()->persisted.nextAutomaticCheckAt = world.now_ms() + 60'000;
  {
    SchedulerStop stop;
    std::thread scheduler([&] { manager.run_scheduler(stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_TRUE(peer->next_request(10).is_null()) << "not yet due";
    world.clock.Advance(std::chrono::minutes(1));
    const nlohmann::json request = peer->next_request(3000);
    EXPECT_FALSE(request.is_null());
    for (int i = 0; i < 100 && manager.status().phase != UpdatePhase::Current; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(manager.status().phase, UpdatePhase::Current);
    manager.set_automatic_checks(false);
    stop.request();
    scheduler.join();
  }
  const std::uint64_t before = world.now_ms();
  manager.lock_state()->persisted.nextAutomaticCheckAt = before;
  SchedulerStop stop;
  std::thread idle([&] { manager.run_scheduler(stop); });
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  EXPECT_TRUE(peer->next_request(10).is_null()) << "automatic checks are off";
  stop.request();
  idle.join();
}

}  // namespace
}  // namespace quill::ui_lib::updates
