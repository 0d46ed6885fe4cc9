#include "router/router_key_assessment.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

namespace quill {
namespace {

constexpr std::int64_t kStartTime = 1'700'000'000;
constexpr const char* kKeyA = "SHA256:aaaa";
constexpr const char* kKeyB = "SHA256:bbbb";

RouterObservation Sighting(const std::string& outcome, std::uint64_t tickMs, const std::string& fingerprint = kKeyA,
                           const std::string& attachment = "{session}/1", const std::string& keyType = "ssh-ed25519") {
  RouterObservation observation;
  observation.outcome = outcome;
  if (outcome == "verified") {
    observation.keyType = keyType;
    observation.fingerprint = fingerprint;
  }
  observation.attachment = attachment;
  observation.tickMs = tickMs;
  observation.time = kStartTime + static_cast<std::int64_t>(tickMs / 1000);
  return observation;
}

std::string ConfirmationText(const RouterConfirmation& c) {
  return fmt::format("{}|{}|{}|{}|{}", c.subject, c.attachment, c.firstTickMs, c.lastTickMs, c.firstObserved);
}

// Every field of the state, to see that nothing changed.
std::string StateText(const RouterEndpointState& s) {
  return fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", s.last.outcome, s.last.fingerprint, s.last.attachment,
                     s.last.time, s.last.tickMs, s.availability, s.availabilityAttachment, s.availabilityTime,
                     ConfirmationText(s.availabilityCheck), ConfirmationText(s.keyCheck), "");
}

std::vector<std::string> Categories(const RouterKeyAssessment& assessment) {
  std::vector<std::string> categories;
  for (const RouterKeyEventCandidate& event : assessment.events) categories.push_back(event.category);
  return categories;
}

using Names = std::vector<std::string>;

TEST(RouterConfirmationTest, ConfirmsOnlyALaterSightingOfTheSameConditionWithinTheWindow) {
  struct Step {
    std::string subject;
    std::string attachment;
    std::uint64_t tickMs;
    bool confirms;
    std::uint64_t firstTickAfter;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"30 s later confirms", {{"verified", "s/1", 1000, false, 1000}, {"verified", "s/1", 31000, true, 1000}}},
      {"120 s later confirms", {{"verified", "s/1", 1000, false, 1000}, {"verified", "s/1", 121000, true, 1000}}},
      {"29.9 s keeps the first sighting",
       {{"verified", "s/1", 1000, false, 1000},
        {"verified", "s/1", 30900, false, 1000},
        {"verified", "s/1", 31000, true, 1000}}},
      {"121 s restarts",
       {{"verified", "s/1", 1000, false, 1000},
        {"verified", "s/1", 122000, false, 122000},
        {"verified", "s/1", 152000, true, 122000}}},
      {"a repeated tick answers no",
       {{"verified", "s/1", 1000, false, 1000},
        {"verified", "s/1", 31000, true, 1000},
        {"verified", "s/1", 31000, false, 1000}}},
      {"an older tick restarts",
       {{"verified", "s/1", 5000, false, 5000},
        {"verified", "s/1", 6000, false, 5000},
        {"verified", "s/1", 4000, false, 4000}}},
      {"another subject restarts", {{"verified", "s/1", 1000, false, 1000}, {"refused", "s/1", 31000, false, 31000}}},
      {"another attachment restarts", {{"verified", "s/1", 1000, false, 1000}, {"verified", "s/2", 31000, false, 31000}}},
  };
  for (const auto& c : cases) {
    RouterConfirmation tracker;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      RouterObservation observation = Sighting("refused", step.tickMs, "", step.attachment);
      EXPECT_EQ(tracker.Observe(step.subject, observation), step.confirms) << c.name << " step " << i;
      EXPECT_EQ(tracker.firstTickMs, step.firstTickAfter) << c.name << " step " << i;
    }
  }
}

TEST(RouterConfirmationTest, ARestartRemembersTheSightingAndResetEmptiesIt) {
  RouterConfirmation tracker;
  tracker.Observe("ssh-ed25519|x", Sighting("refused", 7000, "", "s/3"));
  EXPECT_EQ(ConfirmationText(tracker), fmt::format("ssh-ed25519|x|s/3|7000|7000|{}", kStartTime + 7));
  tracker.Reset();
  EXPECT_EQ(ConfirmationText(tracker), "||0|0|0");
}

class RouterKeyAssessmentTest : public ::testing::Test {
 protected:
  RouterKeyAssessmentTest() {
    endpoint_.address = "192.168.7.1";
    endpoint_.protocol = "ssh";
    endpoint_.mac = "aa:bb:cc:00:11:22";
    endpoint_.family = 4;
    endpoint_.interfaceIndex = 3;
    endpoint_.port = 22;
    endpoint_.deviceId = 9;
  }

  RouterKeyAssessment See(const RouterObservation& observation) {
    return AssessRouterKey(endpoint_, state_, keys_, observation);
  }

  // Two sightings 30 s apart from `tickMs`; the result of the second.
  RouterKeyAssessment Confirm(const std::string& outcome, std::uint64_t tickMs, const std::string& fingerprint = kKeyA,
                              const std::string& attachment = "{session}/1",
                              const std::string& keyType = "ssh-ed25519") {
    See(Sighting(outcome, tickMs, fingerprint, attachment, keyType));
    return See(Sighting(outcome, tickMs + 30000, fingerprint, attachment, keyType));
  }

  void UseTls() {
    endpoint_.protocol = "tls";
    endpoint_.port = 443;
  }

  RouterEndpoint endpoint_;
  RouterEndpointState state_;
  RouterKeyMap keys_;
};

TEST_F(RouterKeyAssessmentTest, ANewSshKeySeenOnceRaisesNothingAndAsksARecheck) {
  const RouterKeyAssessment first = See(Sighting("verified", 1000));
  EXPECT_TRUE(first.events.empty());
  EXPECT_FALSE(first.storeKey);
  EXPECT_TRUE(first.recheckSoon);
  EXPECT_TRUE(keys_.empty());
  EXPECT_EQ(state_.keyCheck.subject, std::string("ssh-ed25519|") + kKeyA);
}

TEST_F(RouterKeyAssessmentTest, ASecondSightingConfirmsOnlyThirtyToOneHundredTwentySecondsLater) {
  const struct {
    const char* name;
    std::uint64_t secondTickMs;
    bool stores;
  } cases[] = {
      {"30 s", 31000, true},
      {"120 s", 121000, true},
      {"29.9 s", 30900, false},
      {"121 s", 122000, false},
  };
  for (const auto& c : cases) {
    state_ = {};
    keys_.clear();
    See(Sighting("verified", 1000));
    const RouterKeyAssessment second = See(Sighting("verified", c.secondTickMs));
    EXPECT_EQ(second.storeKey, c.stores) << c.name;
    EXPECT_EQ(second.recheckSoon, !c.stores) << c.name;
    EXPECT_EQ(keys_.size(), c.stores ? 1u : 0u) << c.name;
    EXPECT_EQ(Categories(second), c.stores ? Names{"routerSshAvailable"} : Names{}) << c.name;
  }
}

TEST_F(RouterKeyAssessmentTest, TheConfirmedKeyRecordTakesTheEndpointAndTheObservation) {
  RouterObservation first = Sighting("verified", 1000);
  See(first);
  const RouterKeyAssessment confirmed = See(Sighting("verified", 31000));
  ASSERT_EQ(keys_.count("ssh-ed25519"), 1u);
  const RouterKeyRecord& key = keys_.at("ssh-ed25519");
  EXPECT_EQ(fmt::format("{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}|{}", key.id, key.mac, key.protocol, key.port, key.keyType,
                        key.fingerprint, key.lastObserved, key.revision, key.firstSeen, key.lastSeen, key.address,
                        key.deviceId),
            fmt::format("0|aa:bb:cc:00:11:22|ssh|22|ssh-ed25519|{0}|{0}|1|{1}|{1}|192.168.7.1|9", kKeyA,
                        kStartTime + 31));
  ASSERT_EQ(confirmed.events.size(), 1u);
  const RouterKeyEventCandidate& available = confirmed.events[0];
  EXPECT_EQ(available.severity, 20);
  EXPECT_EQ(available.detail, "SSH is available on your router.");
  EXPECT_EQ(available.subjectKey, "aa:bb:cc:00:11:22|ssh|22|routerSshAvailable||0||");
  EXPECT_EQ(available.firstObserved, first.time);
  EXPECT_EQ(available.confirmedAt, kStartTime + 31);
  EXPECT_FALSE(confirmed.recheckSoon);
  EXPECT_EQ(state_.availability, "verified");
  EXPECT_EQ(state_.keyCheck.subject, "");
}

TEST_F(RouterKeyAssessmentTest, ATwentyNineSecondSightingDoesNotRestartTheConfirmation) {
  See(Sighting("verified", 1000));
  EXPECT_FALSE(See(Sighting("verified", 30900)).storeKey);
  EXPECT_TRUE(See(Sighting("verified", 31000)).storeKey);
}

TEST_F(RouterKeyAssessmentTest, ASightingAfterTheWindowStartsAnewConfirmation) {
  See(Sighting("verified", 1000));
  EXPECT_FALSE(See(Sighting("verified", 122000)).storeKey);
  EXPECT_FALSE(See(Sighting("verified", 150000)).storeKey);
  EXPECT_TRUE(See(Sighting("verified", 152000)).storeKey);
}

TEST_F(RouterKeyAssessmentTest, AnEqualOlderOrMalformedObservationChangesNothing) {
  See(Sighting("verified", 50000));
  const RouterObservation noTime = [] {
    RouterObservation o = Sighting("verified", 90000);
    o.time = 0;
    return o;
  }();
  const struct {
    const char* name;
    RouterObservation observation;
  } cases[] = {
      {"equal tick", Sighting("verified", 50000)},
      {"older tick", Sighting("verified", 20000)},
      {"older refused", Sighting("refused", 20000)},
      {"no time", noTime},
      {"no attachment", Sighting("verified", 90000, kKeyA, "")},
  };
  for (const auto& c : cases) {
    const std::string before = StateText(state_);
    const RouterKeyAssessment result = See(c.observation);
    EXPECT_EQ(StateText(state_), before) << c.name;
    EXPECT_FALSE(result.recheckSoon || result.storeKey || !result.events.empty()) << c.name;
  }
}

TEST_F(RouterKeyAssessmentTest, AnInconclusiveResultRestartsTheConfirmation) {
  See(Sighting("verified", 1000));
  const RouterKeyAssessment inconclusive = See(Sighting("inconclusive", 10000));
  EXPECT_FALSE(inconclusive.recheckSoon);
  EXPECT_EQ(state_.keyCheck.subject, "");
  EXPECT_EQ(state_.availabilityCheck.subject, "");
  EXPECT_FALSE(See(Sighting("verified", 31000)).storeKey);
  EXPECT_TRUE(See(Sighting("verified", 61000)).storeKey);
}

TEST_F(RouterKeyAssessmentTest, SshEnabledNeedsAConfirmedRefusalWithinADayInTheSameAttachment) {
  const struct {
    const char* name;
    std::uint64_t verifiedTickMs;
    const char* verifiedAttachment;
    bool keyStored;
    Names expected;
  } cases[] = {
      {"same attachment", 200000, "{session}/1", false, {"routerSshEnabled"}},
      {"one day later", 1000 + 86400000, "{session}/1", false, {"routerSshEnabled"}},
      {"after a day", 2000 + 86400000, "{session}/1", false, {"routerSshAvailable"}},
      {"after a network change", 200000, "{session}/2", false, {"routerSshAvailable"}},
      {"after a network change with a key", 200000, "{session}/2", true, {}},
  };
  for (const auto& c : cases) {
    state_ = {};
    keys_.clear();
    if (c.keyStored) {
      RouterKeyRecord stored;
      stored.keyType = "ssh-ed25519";
      stored.fingerprint = stored.lastObserved = kKeyA;
      stored.revision = 1;
      keys_["ssh-ed25519"] = stored;
    }
    Confirm("refused", 1000);
    ASSERT_EQ(state_.availability, "refused") << c.name;
    const RouterKeyAssessment verified = Confirm("verified", c.verifiedTickMs, kKeyA, c.verifiedAttachment);
    EXPECT_EQ(Categories(verified), c.expected) << c.name;
    if (!verified.events.empty() && verified.events[0].category == "routerSshEnabled") {
      EXPECT_EQ(verified.events[0].severity, 65);
      EXPECT_EQ(verified.events[0].detail, "SSH became available on your router.");
    }
  }
}

TEST_F(RouterKeyAssessmentTest, RepeatedRefusalsMoveTheRefusalTimeForward) {
  Confirm("refused", 1000);
  EXPECT_EQ(state_.availabilityTime, kStartTime + 31);
  const RouterKeyAssessment again = See(Sighting("refused", 90000000));
  EXPECT_FALSE(again.recheckSoon);
  EXPECT_EQ(state_.availabilityTime, kStartTime + 90000);
  EXPECT_EQ(Categories(Confirm("verified", 90000000 + 86000000)), Names{"routerSshEnabled"});
}

TEST_F(RouterKeyAssessmentTest, AChangedSshKeyRaisesOnceAndKeepsTheAcceptedFingerprint) {
  Confirm("verified", 1000);
  See(Sighting("verified", 100000, kKeyB));
  const RouterKeyAssessment changed = See(Sighting("verified", 130000, kKeyB));
  ASSERT_EQ(Categories(changed), Names{"routerSshKeyChanged"});
  const RouterKeyEventCandidate& event = changed.events[0];
  EXPECT_EQ(event.severity, 75);
  EXPECT_EQ(event.detail, "Your router's SSH host key changed.");
  EXPECT_EQ(event.priorFingerprint, kKeyA);
  EXPECT_EQ(event.fingerprint, kKeyB);
  EXPECT_EQ(event.keyType, "ssh-ed25519");
  EXPECT_EQ(event.baselineRevision, 1);
  EXPECT_EQ(event.firstObserved, kStartTime + 100);
  EXPECT_EQ(event.subjectKey,
            fmt::format("aa:bb:cc:00:11:22|ssh|22|routerSshKeyChanged|ssh-ed25519|1|{}|{}", kKeyA, kKeyB));
  EXPECT_TRUE(changed.storeKey);
  const RouterKeyRecord& key = keys_.at("ssh-ed25519");
  EXPECT_EQ(key.fingerprint, kKeyA);
  EXPECT_EQ(key.lastObserved, kKeyB);
  EXPECT_EQ(key.revision, 1);
  EXPECT_EQ(key.lastSeen, kStartTime + 130);

  const RouterKeyAssessment later = See(Sighting("verified", 400000, kKeyB));
  EXPECT_TRUE(later.events.empty());
  EXPECT_TRUE(later.storeKey);
  EXPECT_FALSE(later.recheckSoon);
  EXPECT_EQ(keys_.at("ssh-ed25519").lastSeen, kStartTime + 400);
}

TEST_F(RouterKeyAssessmentTest, AKeyThatFlipsBackToTheAcceptedOneRaisesNothing) {
  Confirm("verified", 1000);
  Confirm("verified", 100000, kKeyB);
  const RouterKeyAssessment back = Confirm("verified", 200000, kKeyA);
  EXPECT_TRUE(back.events.empty());
  EXPECT_TRUE(back.storeKey);
  EXPECT_EQ(keys_.at("ssh-ed25519").lastObserved, kKeyA);
  EXPECT_EQ(keys_.at("ssh-ed25519").fingerprint, kKeyA);
}

TEST_F(RouterKeyAssessmentTest, OnlyASecondSshKeyTypeRaisesKeyObserved) {
  EXPECT_EQ(Categories(Confirm("verified", 1000)), Names{"routerSshAvailable"});
  const RouterKeyAssessment second = Confirm("verified", 100000, kKeyB, "{session}/1", "ecdsa-sha2-nistp256");
  ASSERT_EQ(Categories(second), Names{"routerSshKeyObserved"});
  EXPECT_EQ(second.events[0].detail, "Another SSH host key type was observed on your router.");
  EXPECT_EQ(second.events[0].severity, 20);
  EXPECT_EQ(second.events[0].priorFingerprint, "");
  EXPECT_EQ(second.events[0].fingerprint, kKeyB);
  EXPECT_EQ(second.events[0].baselineRevision, 1);
  EXPECT_EQ(keys_.size(), 2u);
}

TEST_F(RouterKeyAssessmentTest, AChangedTlsKeyBecomesTheBaselineWithTheRevisionRaised) {
  UseTls();
  const RouterKeyAssessment first = Confirm("verified", 1000, kKeyA, "{session}/1", "spki");
  EXPECT_TRUE(first.events.empty()) << "no availability events for TLS";
  const RouterKeyAssessment changed = Confirm("verified", 100000, kKeyB, "{session}/1", "spki");
  ASSERT_EQ(Categories(changed), Names{"routerTlsKeyObserved"});
  const RouterKeyEventCandidate& event = changed.events[0];
  EXPECT_EQ(event.severity, 20);
  EXPECT_EQ(event.detail, "Your router's HTTPS security key changed.");
  EXPECT_EQ(event.priorFingerprint, kKeyA);
  EXPECT_EQ(event.baselineRevision, 1);
  const RouterKeyRecord& key = keys_.at("spki");
  EXPECT_EQ(key.fingerprint, kKeyB);
  EXPECT_EQ(key.lastObserved, kKeyB);
  EXPECT_EQ(key.revision, 2);
}

TEST_F(RouterKeyAssessmentTest, AKnownKeyOnlyRefreshesItsLastSightingWithoutARecheck) {
  Confirm("verified", 1000);
  const RouterKeyAssessment again = See(Sighting("verified", 300000));
  EXPECT_TRUE(again.storeKey);
  EXPECT_FALSE(again.recheckSoon);
  EXPECT_EQ(keys_.at("ssh-ed25519").lastSeen, kStartTime + 300);
}

}  // namespace
}  // namespace quill
