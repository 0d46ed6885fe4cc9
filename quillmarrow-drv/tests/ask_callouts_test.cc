// The ask callouts: rule filters by identity scope, held connections and
// their verdicts, the raw-context check, and the identity a token yields.
#include "driver/ask_callouts.h"

#include <gtest/gtest.h>

#include "driver/held_requests.h"
#include "driver/identity_scope.h"
#include "driver/reinjection.h"
#include "driver/verdict_cache.h"
#include "platform/fault_injection.h"
#include "platform/token.h"
#include "wfp_driver_fixture.h"

namespace quill::drv::testing {
namespace {

using namespace std::chrono_literals;

Sid SidOf(const char* text) { return *Sid::FromText(std::u16string(text, text + std::strlen(text))); }

// ---- identity scope of a token ----

enum class TokenKind {
  None,
  Path,
  Service,
  Package,
  TwoServices,
  SameServiceTwice,
  RestrictedService,
  NullSid,
  BadRevision,
  EmptyGroups,
  BadPackage,
  ArrayMissing
};

TokenAccessRecord MakeToken(TokenKind kind) {
  TokenAccessInformationBuilder builder;
  if (kind != TokenKind::EmptyGroups) builder.Add(TokenSidList::Groups, SidOf(kUserSid));
  switch (kind) {
    case TokenKind::Service:
      builder.Add(TokenSidList::Groups, SidOf(kServiceSid));
      break;
    case TokenKind::Package:
      builder.SetPackage(SidOf(kPackageSid));
      break;
    case TokenKind::TwoServices:
      builder.Add(TokenSidList::Groups, SidOf(kServiceSid)).Add(TokenSidList::Restricted, SidOf(kOtherServiceSid));
      break;
    case TokenKind::SameServiceTwice:
      builder.Add(TokenSidList::Groups, SidOf(kServiceSid)).Add(TokenSidList::Restricted, SidOf(kServiceSid));
      break;
    case TokenKind::RestrictedService:
      builder.Add(TokenSidList::Restricted, SidOf(kServiceSid));
      break;
    case TokenKind::NullSid:
      builder.AddNull(TokenSidList::Restricted);
      break;
    case TokenKind::BadRevision: {
      std::vector<std::uint8_t> sid = SidBytes(kServiceSid);
      sid[0] = 2;
      builder.AddRaw(TokenSidList::Groups, sid);
      break;
    }
    case TokenKind::BadPackage: {
      std::vector<std::uint8_t> sid = SidBytes(kPackageSid);
      sid[1] = 16;
      builder.SetPackageRaw(sid);
      break;
    }
    case TokenKind::ArrayMissing:
      builder.Add(TokenSidList::Restricted, SidOf(kServiceSid)).OmitArray(TokenSidList::Restricted);
      break;
    default:
      break;
  }
  return builder.Build();
}

TEST(IdentityScopeTest, TokensGiveTheirScopeAndSid) {
  struct Case {
    TokenKind kind;
    std::uint32_t scope;
    const char* sid;
  };
  const Case cases[] = {
      {TokenKind::Path, 1, nullptr},
      {TokenKind::Service, 2, kServiceSid},
      {TokenKind::Package, 3, kPackageSid},
      {TokenKind::TwoServices, 1, nullptr},
      {TokenKind::SameServiceTwice, 2, kServiceSid},
      {TokenKind::RestrictedService, 2, kServiceSid},
      {TokenKind::NullSid, 0, nullptr},
      {TokenKind::BadRevision, 0, nullptr},
      {TokenKind::EmptyGroups, 0, nullptr},
      {TokenKind::BadPackage, 0, nullptr},
      {TokenKind::ArrayMissing, 0, nullptr},
  };
  for (const Case& c : cases) {
    TokenAccessRecord token = MakeToken(c.kind);
    const ConnectionIdentity identity = GetIdentityScope(token.get());
    EXPECT_EQ(identity.scope, c.scope) << static_cast<int>(c.kind);
    if (c.sid == nullptr) {
      EXPECT_EQ(identity.identitySid, nullptr) << static_cast<int>(c.kind);
    } else {
      ASSERT_NE(identity.identitySid, nullptr) << static_cast<int>(c.kind);
      EXPECT_EQ(std::vector<std::uint8_t>(identity.identitySid, identity.identitySid + identity.identitySidLength),
                SidBytes(c.sid));
    }
  }
  EXPECT_EQ(GetIdentityScope(nullptr).scope, 0u);
}

// ---- rule filters ----

struct RuleCase {
  const char* name;
  std::uint64_t rawContext;
  std::uint32_t filterFlags;
  TokenKind token;
  std::uint32_t reauthReason;  // 0: a new connection
  std::uint32_t action;
  bool writeRightKept;
};

WfpClassifyOut RunRule(const RuleCase& c, const TokenAccessRecord& token) {
  WfpClassifyRequest values;
  values.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  if (c.token != TokenKind::None) values.values.push_back({FWPM_CONDITION_ALE_USER_ID, WfpValue::Token(token.get())});
  if (c.reauthReason != 0) {
    values.values.push_back({FWPM_CONDITION_FLAGS, WfpValue::Uint32(FWP_CONDITION_FLAG_IS_REAUTHORIZE)});
    values.values.push_back({FWPM_CONDITION_ALE_REAUTH_REASON, WfpValue::Uint32(c.reauthReason)});
  }
  WfpClassifyFilter filter;
  filter.rawContext = c.rawContext;
  filter.flags = c.filterFlags;
  filter.actionType = FWP_ACTION_CALLOUT_UNKNOWN;
  WfpClassifyOut out;
  AskClassify(&values, nullptr, nullptr, &values, &filter, 0, &out);
  return out;
}

TEST(RuleFilterTest, ScopeAndDecisionGiveTheAction) {
  constexpr std::uint32_t kPermit = FWP_ACTION_PERMIT, kBlock = FWP_ACTION_BLOCK, kContinue = FWP_ACTION_CONTINUE;
  constexpr std::uint32_t kClear = FWPS_FILTER_FLAG_CLEAR_ACTION_RIGHT;
  constexpr std::uint32_t kOtherReason = 0x1;
  constexpr std::uint32_t kCompletion = FWP_CONDITION_REAUTHORIZE_REASON_CLASSIFY_COMPLETION;
  const RuleCase cases[] = {
      {"service allow", QuillRuleRawContext(2, 1), 0, TokenKind::Service, 0, kPermit, true},
      {"service allow, clear right", QuillRuleRawContext(2, 1), kClear, TokenKind::Service, 0, kPermit, false},
      {"service block", QuillRuleRawContext(2, 2), 0, TokenKind::Service, 0, kBlock, false},
      {"path allow", QuillRuleRawContext(1, 1), 0, TokenKind::Path, 0, kPermit, true},
      {"package allow", QuillRuleRawContext(3, 1), 0, TokenKind::Package, 0, kPermit, true},
      {"service rule, path connection", QuillRuleRawContext(2, 1), 0, TokenKind::Path, 0, kContinue, true},
      {"package rule, service connection", QuillRuleRawContext(3, 2), 0, TokenKind::Service, 0, kContinue, true},
      {"scope 0 rule steps aside", QuillRuleRawContext(0, 1), 0, TokenKind::Path, 0, kContinue, true},
      {"no token", QuillRuleRawContext(2, 1), 0, TokenKind::None, 0, kBlock, false},
      {"malformed token", QuillRuleRawContext(1, 1), 0, TokenKind::NullSid, 0, kBlock, false},
      {"no token, other reauthorization", QuillRuleRawContext(2, 1), 0, TokenKind::None, kOtherReason, kContinue, true},
      {"no token, completion", QuillRuleRawContext(2, 1), 0, TokenKind::None, kCompletion, kBlock, false},
      {"bits 31..16 set", QuillRuleRawContext(2, 1) | 0x10000, 0, TokenKind::Service, 0, kBlock, false},
      {"scope 4", QuillRuleRawContext(4, 1), 0, TokenKind::Service, 0, kBlock, false},
      {"decision 3", QuillRuleRawContext(2, 3), 0, TokenKind::Service, 0, kBlock, false},
      {"other tag", 0x514D520200000201, 0, TokenKind::Service, 0, kBlock, false},
  };
  for (const RuleCase& c : cases) {
    TokenAccessRecord token = MakeToken(c.token == TokenKind::None ? TokenKind::Path : c.token);
    const WfpClassifyOut out = RunRule(c, token);
    EXPECT_EQ(out.actionType, c.action) << c.name;
    EXPECT_EQ((out.rights & FWPS_RIGHT_ACTION_WRITE) != 0, c.writeRightKept) << c.name;
    EXPECT_EQ(out.flags, 0u) << c.name;
  }
}

TEST(RuleFilterTest, WithoutTheWriteRightOrAskRowNothingIsDecided) {
  TokenAccessRecord token = MakeToken(TokenKind::Service);
  WfpClassifyRequest values;
  values.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  values.values.push_back({FWPM_CONDITION_ALE_USER_ID, WfpValue::Token(token.get())});
  WfpClassifyFilter filter;
  filter.rawContext = QuillRuleRawContext(2, 2);
  WfpClassifyOut out;
  out.rights = 0;
  out.actionType = FWP_ACTION_PERMIT;
  AskClassify(&values, nullptr, nullptr, &values, &filter, 0, &out);
  EXPECT_EQ(out.actionType, FWP_ACTION_PERMIT) << "a classify without the write right is left untouched";

  values.layerKey = FWPM_LAYER_OUTBOUND_TRANSPORT_V4;
  WfpClassifyOut other;
  AskClassify(&values, nullptr, nullptr, &values, &filter, 0, &other);
  EXPECT_EQ(other.actionType, FWP_ACTION_CONTINUE);
  EXPECT_EQ(other.rights, FWPS_RIGHT_ACTION_WRITE);
}

// ---- the verdict cache ----

class VerdictCacheTest : public WfpDriverFixture {
 protected:
  static VerdictKey Key(std::uint32_t localPort) {
    VerdictKey key{};
    key.direction = 1;
    key.ipVersion = 4;
    key.localPort = localPort;
    return key;
  }
};

TEST_F(VerdictCacheTest, HoldsAtMost1024AndEachVerdictIsTakenOnce) {
  for (std::uint32_t port = 0; port <= kMaxVerdictCacheEntries; ++port) {
    ASSERT_EQ(VerdictCacheStore(Key(port), QUILL_VERDICT_ALLOW), STATUS_SUCCESS);
  }
  EXPECT_EQ(VerdictCacheCount(), kMaxVerdictCacheEntries);
  std::uint32_t verdict = 0;
  EXPECT_FALSE(VerdictCacheTake(Key(0), &verdict)) << "the 1025th pushed out the oldest";

  ASSERT_EQ(VerdictCacheStore(Key(1), QUILL_VERDICT_BLOCK), STATUS_SUCCESS);
  EXPECT_EQ(VerdictCacheCount(), kMaxVerdictCacheEntries) << "an equal key is overwritten";
  ASSERT_TRUE(VerdictCacheTake(Key(1), &verdict));
  EXPECT_EQ(verdict, QUILL_VERDICT_BLOCK);
  EXPECT_FALSE(VerdictCacheTake(Key(1), &verdict));

  auto failure = kernel::ScopedPoolFailure::FailTag(kDriverPoolTag);
  EXPECT_EQ(VerdictCacheStore(Key(5000), QUILL_VERDICT_ALLOW), STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(VerdictCacheCount(), kMaxVerdictCacheEntries - 1);
}

// ---- the driver with the engine ----

class AskTest : public WfpDriverFixture {
 protected:
  void SetUp() override {
    WfpDriverFixture::SetUp();
    StartService();
    AddAskFilters();
  }

  std::uint64_t OnlyAskedId() {
    std::vector<AskRecord> asked = Asked();
    EXPECT_EQ(asked.size(), 1u);
    return asked.empty() ? 0 : asked[0].fixed.requestId;
  }
};

TEST_F(AskTest, AskNotifyRefusesMalformedRawContexts) {
  struct Case {
    std::uint64_t rawContext;
    HRESULT expected;
  };
  const Case cases[] = {
      {QUILL_ASK_RAW_CONTEXT, S_OK},
      {QuillRuleRawContext(2, 1), S_OK},
      {QuillRuleRawContext(0, 2), S_OK},
      {QuillRuleRawContext(2, 1) | 0x10000, FWP_E_CALLOUT_NOTIFICATION_FAILED},
      {QuillRuleRawContext(4, 1), FWP_E_CALLOUT_NOTIFICATION_FAILED},
      {QuillRuleRawContext(2, 3), FWP_E_CALLOUT_NOTIFICATION_FAILED},
      {QuillRuleRawContext(2, 0), FWP_E_CALLOUT_NOTIFICATION_FAILED},
      {0, FWP_E_CALLOUT_NOTIFICATION_FAILED},
      {0x1234, FWP_E_CALLOUT_NOTIFICATION_FAILED},
  };
  const std::size_t before = ProviderFilters();
  std::size_t added = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(AddAskCalloutFilter(FWPM_LAYER_ALE_AUTH_LISTEN_V4, c.rawContext), c.expected) << std::hex << c.rawContext;
    if (c.expected == S_OK) ++added;
  }
  EXPECT_EQ(ProviderFilters(), before + added);

  WfpFilter terminating;
  terminating.displayData.name = u"Quillmarrow terminating";
  terminating.layerKey = FWPM_LAYER_ALE_AUTH_LISTEN_V4;
  terminating.subLayerKey = QUILL_SUBLAYER_KEY;
  terminating.action = {FWP_ACTION_CALLOUT_TERMINATING, QUILL_CALLOUT_ASK_LISTEN_V4};
  terminating.rawContext = QUILL_ASK_RAW_CONTEXT;
  EXPECT_EQ(engine_.AddFilter(serviceSession_, terminating, nullptr), FWP_E_CALLOUT_NOTIFICATION_FAILED)
      << "only FWP_ACTION_CALLOUT_UNKNOWN filters may use the ask callouts";
}

TEST_F(AskTest, RuleFilterPermitsItsServiceThroughTheEngine) {
  ASSERT_EQ(AddAskCalloutFilter(FWPM_LAYER_ALE_AUTH_CONNECT_V4, QuillRuleRawContext(2, 1), 0, 10), S_OK);
  EXPECT_EQ(Connect(ServiceHost()).outcome, ConnectionOutcome::Permitted);
  EXPECT_TRUE(Asked().empty());
  EXPECT_EQ(Connect(App()).outcome, ConnectionOutcome::Waiting) << "other programs fall through to the ask filter";
}

TEST_F(AskTest, UnknownProgramIsHeldAndListedWithItsIdentity) {
  const ConnectionStatus path = Connect(App());
  const ConnectionStatus service = Connect(ServiceHost(), "93.184.216.35");
  const ConnectionStatus package = Connect(PackagedApp(), "93.184.216.36");
  EXPECT_EQ(path.outcome, ConnectionOutcome::Waiting);
  EXPECT_TRUE(path.pended);

  std::vector<std::uint8_t> notification(16);
  ASSERT_EQ(Ioctl(IOCTL_QUILL_WAIT_EVENT, nullptr, 0, &notification), ERROR_SUCCESS);
  QUILL_EVENT_NOTIFICATION event;
  std::memcpy(&event, notification.data(), sizeof(event));
  EXPECT_EQ(event.eventBits & QUILL_EVENT_ASK_PENDING, QUILL_EVENT_ASK_PENDING);
  EXPECT_EQ(event.value, 3u) << "the held count after the last add";

  const std::vector<AskRecord> asked = Asked();
  ASSERT_EQ(asked.size(), 3u);
  const QUILL_ASK_REQUEST& first = asked[0].fixed;
  EXPECT_EQ(first.requestId, 2u);
  EXPECT_EQ(first.size % 4, 0u);
  EXPECT_EQ(first.direction, 1u);
  EXPECT_EQ(first.protocol, 6u);
  EXPECT_EQ(first.ipVersion, 4u);
  EXPECT_EQ(first.localPort, 50000u);
  EXPECT_EQ(first.remotePort, 443u);
  const std::uint8_t local[16] = {192, 168, 1, 10};
  const std::uint8_t remote[16] = {93, 184, 216, 34};
  EXPECT_EQ(std::memcmp(first.localAddress, local, 16), 0);
  EXPECT_EQ(std::memcmp(first.remoteAddress, remote, 16), 0);
  EXPECT_EQ(first.processId, 1234u);
  EXPECT_EQ(first.imagePathOffset, QUILL_ASK_REQUEST_FIXED_SIZE);
  const std::u16string path16 = std::u16string(u"\\device\\harddiskvolume3\\apps\\app.exe") + u'\0';
  EXPECT_EQ(asked[0].imagePath,
            std::vector<std::uint8_t>(reinterpret_cast<const std::uint8_t*>(path16.data()),
                                      reinterpret_cast<const std::uint8_t*>(path16.data()) + path16.size() * 2));
  EXPECT_EQ(asked[0].userSid, SidBytes(kUserSid));
  EXPECT_EQ(first.identityKind, 0u);
  EXPECT_EQ(first.packageSidLength + first.serviceSidCount, 0u);

  EXPECT_EQ(asked[1].fixed.identityKind, 2u);
  EXPECT_EQ(asked[1].fixed.serviceSidCount, 1u);
  EXPECT_EQ(asked[1].serviceSid, SidBytes(kServiceSid));
  EXPECT_EQ(asked[2].fixed.identityKind, 1u);
  EXPECT_EQ(asked[2].packageSid, SidBytes(kPackageSid));
  EXPECT_EQ(asked[2].fixed.size, QUILL_ASK_REQUEST_FIXED_SIZE + asked[2].imagePath.size() +
                                     (4 - asked[2].imagePath.size() % 4) % 4 + asked[2].userSid.size() +
                                     asked[2].packageSid.size());
  EXPECT_EQ(network_->Status(package.connectionId).outcome, ConnectionOutcome::Waiting) << "listing removes nothing";
  (void)service;
}

TEST_F(AskTest, AllowVerdictLetsItThroughByTheRememberedVerdict) {
  const ConnectionStatus held = Connect(App());
  ASSERT_EQ(Verdict(OnlyAskedId(), QUILL_VERDICT_ALLOW), ERROR_SUCCESS);
  EXPECT_EQ(Decided(held), ConnectionOutcome::Permitted);
  EXPECT_TRUE(network_->Status(held.connectionId).reauthorized);
  EXPECT_EQ(VerdictCacheCount(), 0) << "the reauthorization took the verdict";
  EXPECT_TRUE(Asked().empty());
}

TEST_F(AskTest, BlockVerdictRefusesAndASecondVerdictFindsNothing) {
  const ConnectionStatus held = Connect(App());
  const std::uint64_t id = OnlyAskedId();
  ASSERT_EQ(Verdict(id, QUILL_VERDICT_BLOCK), ERROR_SUCCESS);
  EXPECT_EQ(Decided(held), ConnectionOutcome::Blocked);
  EXPECT_EQ(Verdict(id, QUILL_VERDICT_ALLOW), ERROR_NOT_FOUND);
}

TEST_F(AskTest, BadVerdictRecordsChangeNothing) {
  const ConnectionStatus held = Connect(App());
  const std::uint64_t id = OnlyAskedId();
  EXPECT_EQ(Verdict(id, QUILL_VERDICT_ALLOW, 1), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Verdict(id, 0), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Verdict(id, 3), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(Verdict(id + 1, QUILL_VERDICT_ALLOW), ERROR_NOT_FOUND);
  const std::uint8_t shortRecord[15] = {};
  EXPECT_EQ(Ioctl(IOCTL_QUILL_SET_VERDICT, shortRecord, sizeof(shortRecord), nullptr), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(Asked().size(), 1u);
  EXPECT_EQ(network_->Status(held.connectionId).outcome, ConnectionOutcome::Waiting);
  EXPECT_EQ(VerdictCacheCount(), 0);
}

TEST_F(AskTest, SixtySecondsOfInterruptTimeBlockIt) {
  const ConnectionStatus held = Connect(App());
  AdvanceSeconds(59);
  EXPECT_EQ(network_->Status(held.connectionId).outcome, ConnectionOutcome::Waiting);
  AdvanceSeconds(1);
  EXPECT_EQ(Decided(held), ConnectionOutcome::Blocked);
  EXPECT_TRUE(Asked().empty());
}

TEST_F(AskTest, DisconnectBlocksEveryHeldConnection) {
  std::vector<ConnectionStatus> held;
  for (std::uint16_t port = 50000; port < 50003; ++port) held.push_back(Connect(App(), "93.184.216.34", port));
  handle_.Close();
  for (const ConnectionStatus& status : held) EXPECT_EQ(Decided(status), ConnectionOutcome::Blocked);
  EXPECT_EQ(HeldRequestCount(), 0);
  EXPECT_EQ(Decided(Connect(App(), "93.184.216.34", 50004)), ConnectionOutcome::Blocked)
      << "nothing is held without a service";
}

TEST_F(AskTest, The513thHeldBlocksTheOldest) {
  std::vector<ConnectionStatus> held;
  for (int i = 0; i <= kMaxHeldRequests; ++i) {
    held.push_back(Connect(App(), "93.184.216.34", static_cast<std::uint16_t>(40000 + i)));
  }
  EXPECT_EQ(Decided(held.front()), ConnectionOutcome::Blocked);
  EXPECT_EQ(network_->Status(held[1].connectionId).outcome, ConnectionOutcome::Waiting);
  EXPECT_EQ(HeldRequestCount(), kMaxHeldRequests);
  const std::vector<AskRecord> asked = Asked();
  ASSERT_EQ(asked.size(), static_cast<std::size_t>(kMaxHeldRequests));
  EXPECT_EQ(asked.front().fixed.localPort, 40001u);
}

TEST_F(AskTest, SystemAndLoopbackAreNeverAsked) {
  AddLoopbackPermit(FWPM_LAYER_ALE_AUTH_CONNECT_V4);
  SimulatedProcess system = App(4, u"");
  system.devicePath.clear();
  EXPECT_EQ(Connect(system).outcome, ConnectionOutcome::Permitted);
  EXPECT_EQ(Connect(App(), "127.0.0.1").outcome, ConnectionOutcome::Permitted);
  EXPECT_TRUE(Asked().empty());
  handle_.Close();
  EXPECT_EQ(Connect(system, "93.184.216.34", 50001).outcome, ConnectionOutcome::Permitted)
      << "System passes while the service is away";
}

TEST_F(AskTest, AllowedInboundAcceptIsReinjectedOnce) {
  const ConnectionStatus held = Accept(App());
  EXPECT_EQ(held.outcome, ConnectionOutcome::Waiting);
  const std::vector<AskRecord> asked = Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].fixed.direction, 0u);
  EXPECT_EQ(asked[0].fixed.localPort, 8080u);
  EXPECT_EQ(installed_.LiveClones(), 1u) << "the first packet is held as a clone";

  ASSERT_EQ(Verdict(asked[0].fixed.requestId, QUILL_VERDICT_ALLOW), ERROR_SUCCESS);
  EXPECT_EQ(Decided(held), ConnectionOutcome::Permitted);
  installed_.WaitForWorkerIdle();
  EXPECT_EQ(ReinjectionsInFlight(), 0);
  EXPECT_EQ(installed_.LiveClones(), 0u);
  EXPECT_TRUE(Asked().empty()) << "the reinjected packet is not asked about again";
  EXPECT_EQ(VerdictCacheCount(), 0) << "received connections remember nothing";
}

TEST_F(AskTest, BlockedInboundAcceptIsNotReinjected) {
  const ConnectionStatus held = Accept(App());
  ASSERT_EQ(Verdict(OnlyAskedId(), QUILL_VERDICT_BLOCK), ERROR_SUCCESS);
  EXPECT_EQ(Decided(held), ConnectionOutcome::Blocked);
  EXPECT_EQ(VerdictCacheCount(), 0);
  EXPECT_EQ(installed_.LiveClones(), 0u);
}

TEST_F(AskTest, ListenIsHeldWithProtocolSixAndNoRemote) {
  AddAskFilter(FWPM_LAYER_ALE_AUTH_LISTEN_V4);
  ConnectionRequest request = Request(ConnectionKind::Listen, App());
  request.endpoints.remoteAddress.clear();
  request.endpoints.remotePort = 0;
  const ConnectionStatus held = network_->Open(request);
  const std::vector<AskRecord> asked = Asked();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].fixed.direction, 0u);
  EXPECT_EQ(asked[0].fixed.protocol, 6u);
  EXPECT_EQ(asked[0].fixed.remotePort, 0u);
  ASSERT_EQ(Verdict(asked[0].fixed.requestId, QUILL_VERDICT_ALLOW), ERROR_SUCCESS);
  EXPECT_EQ(Decided(held), ConnectionOutcome::Permitted);
}

TEST_F(AskTest, ConnectionsThatCannotBeHeldAreBlockedWithoutARequest) {
  {
    auto failure = kernel::ScopedPoolFailure::FailTag(kDriverPoolTag);
    const ConnectionStatus status = Connect(App());
    EXPECT_TRUE(status.pended) << "pended, then completed at once";
    EXPECT_TRUE(failure.Triggered());
    EXPECT_EQ(Decided(status), ConnectionOutcome::Blocked);
  }
  {
    ScopedFault pend(kernel::wfpk_fault::kPendOperation, static_cast<Win32Error>(STATUS_INSUFFICIENT_RESOURCES));
    EXPECT_EQ(Decided(Connect(App(), "93.184.216.34", 50001)), ConnectionOutcome::Blocked);
  }
  {
    ScopedFault clone(kernel::wfpk_fault::kCloneNetBufferList, static_cast<Win32Error>(STATUS_INSUFFICIENT_RESOURCES));
    EXPECT_EQ(Decided(Accept(App())), ConnectionOutcome::Blocked);
  }
  EXPECT_TRUE(Asked().empty());
  EXPECT_EQ(installed_.LiveClones(), 0u);
}

TEST_F(AskTest, VerdictAllocationFailuresStillCompleteTheConnection) {
  const ConnectionStatus outbound = Connect(App());
  std::uint64_t id = OnlyAskedId();
  {
    auto failure = kernel::ScopedPoolFailure::FailTag(kDriverPoolTag);
    EXPECT_EQ(Verdict(id, QUILL_VERDICT_ALLOW), ERROR_NO_SYSTEM_RESOURCES);
    EXPECT_EQ(Decided(outbound), ConnectionOutcome::Blocked) << "nothing remembered blocks";
  }
  const ConnectionStatus inbound = Accept(App());
  id = OnlyAskedId();
  {
    auto failure = kernel::ScopedPoolFailure::FailTag(kDriverPoolTag);
    EXPECT_EQ(Verdict(id, QUILL_VERDICT_ALLOW), ERROR_NO_SYSTEM_RESOURCES);
  }
  EXPECT_EQ(Decided(inbound), ConnectionOutcome::Blocked);
  EXPECT_EQ(ReinjectionsInFlight(), 0);
}

}  // namespace
}  // namespace quill::drv::testing
