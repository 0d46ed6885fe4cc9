// Sessions, transactions, persistence, ids, enumeration, subscriptions and
// the error codes of the stand-in filtering engine.
#include "platform/filtering_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>

#include "platform/error.h"
#include "platform/fault_injection.h"
#include "wfp_test_fixture.h"

namespace quill::platform::testing {
namespace {

// Collects the notifications of one subscription.
struct ChangeLog {
  std::mutex mutex;
  std::vector<WfpFilterChange> changes;
  WfpFilterChangeCallback Callback() {
    return [this](const WfpFilterChange& c) {
      std::lock_guard lock(mutex);
      changes.push_back(c);
    };
  }
};

constexpr std::uint32_t kBoth = FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_ADD | FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_DELETE;

TEST_F(EngineTest, TransactionThatFailsHalfWayLeavesNothing) {
  WfpHandle plain = Open(false);
  WfpHandle dynamic = Open(true);
  AddBase(plain);
  ChangeLog log;
  WfpHandle subscription = 0;
  ASSERT_EQ(Engine().SubscribeFilterChanges(plain, nullptr, kBoth, log.Callback(), subscription), S_OK);

  ASSERT_EQ(Engine().BeginTransaction(dynamic), S_OK);
  ASSERT_EQ(AddCallout(dynamic, kCallout), S_OK);
  const std::uint64_t first = Add(dynamic, Filter(u"first", 8, FWP_ACTION_CALLOUT_UNKNOWN));
  {
    ScopedFault fault(wfp_fault::kAddFilter, static_cast<Win32Error>(FWP_E_SESSION_ABORTED), u"second");
    EXPECT_EQ(Engine().AddFilter(dynamic, Filter(u"second", 8, FWP_ACTION_BLOCK), nullptr), FWP_E_SESSION_ABORTED);
  }
  EXPECT_EQ(List(dynamic).size(), 1u) << "the transaction is still open with its first filter";
  EXPECT_TRUE(List(plain).empty()) << "other sessions do not see an open transaction";
  ASSERT_EQ(Engine().AbortTransaction(dynamic), S_OK);

  EXPECT_TRUE(List(dynamic).empty());
  WfpCallout callout;
  EXPECT_EQ(Engine().GetCalloutByKey(dynamic, kCallout, callout), FWP_E_CALLOUT_NOT_FOUND);
  Engine().WaitForChangeDelivery();
  EXPECT_TRUE(log.changes.empty());

  // A failed commit undoes the same way, and the ids it used are free again.
  ASSERT_EQ(Engine().BeginTransaction(dynamic), S_OK);
  const std::uint64_t again = Add(dynamic, Filter(u"again", 8, FWP_ACTION_BLOCK));
  EXPECT_EQ(again, first);
  {
    ScopedFault fault(wfp_fault::kCommitTransaction, RPC_S_CALL_FAILED);
    EXPECT_EQ(Engine().CommitTransaction(dynamic), static_cast<HRESULT>(RPC_S_CALL_FAILED));
  }
  EXPECT_EQ(Engine().CommitTransaction(dynamic), FWP_E_NO_TXN_IN_PROGRESS);
  EXPECT_TRUE(List(plain).empty());
  Engine().WaitForChangeDelivery();
  EXPECT_TRUE(log.changes.empty());
}

TEST_F(EngineTest, FailedSaveFailsTheCommitAndKeepsTheSavedState) {
  WfpHandle plain = Open(false);
  AddBase(plain);
  ASSERT_EQ(Engine().BeginTransaction(plain), S_OK);
  WfpFilter kept = Filter(u"kept", 3, FWP_ACTION_BLOCK);
  kept.flags = FWPM_FILTER_FLAG_PERSISTENT;
  Add(plain, kept);
  {
    ScopedFault fault(wfp_fault::kSaveState, ERROR_DISK_FULL);
    EXPECT_EQ(Engine().CommitTransaction(plain), static_cast<HRESULT>(ERROR_DISK_FULL));
  }
  EXPECT_TRUE(List(plain).empty());
  Restart();
  plain = Open(false);
  EXPECT_TRUE(List(plain).empty());
  WfpProvider provider;
  EXPECT_EQ(Engine().GetProviderByKey(plain, kProvider, provider), S_OK) << "the earlier commits were saved";
}

TEST_F(EngineTest, DynamicSessionObjectsVanishOnCloseWithNotifications) {
  WfpHandle plain = Open(false);
  WfpHandle dynamic = Open(true);
  AddBase(plain);
  ChangeLog log;
  WfpHandle subscription = 0;
  std::vector<std::uint64_t> seenDuringCallback;
  ASSERT_EQ(Engine().SubscribeFilterChanges(plain, nullptr, kBoth,
                                            [&](const WfpFilterChange& c) {
                                              log.Callback()(c);
                                              WfpFilter f;  // a callback may call the engine
                                              if (Engine().GetFilterById(plain, c.filterId, f) == S_OK)
                                                seenDuringCallback.push_back(f.filterId);
                                            },
                                            subscription),
            S_OK);
  ASSERT_EQ(AddCallout(dynamic, kCallout), S_OK);
  const std::uint64_t a = Add(dynamic, Filter(u"a", 8, FWP_ACTION_CALLOUT_UNKNOWN));
  const std::uint64_t b = Add(dynamic, Filter(u"b", 9, FWP_ACTION_PERMIT));
  const std::uint64_t stays = Add(plain, Filter(u"plain", 5, FWP_ACTION_BLOCK));
  Engine().WaitForChangeDelivery();
  WfpFilter fa;
  ASSERT_EQ(Engine().GetFilterById(plain, a, fa), S_OK);

  ASSERT_EQ(Engine().CloseSession(dynamic), S_OK);
  Engine().WaitForChangeDelivery();

  const auto left = List(plain);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].filterId, stays);
  WfpCallout callout;
  EXPECT_EQ(Engine().GetCalloutByKey(plain, kCallout, callout), FWP_E_CALLOUT_NOT_FOUND);
  WfpSublayer sublayer;
  EXPECT_EQ(Engine().GetSublayerByKey(plain, kSublayer, sublayer), S_OK);
  ASSERT_EQ(log.changes.size(), 5u);
  EXPECT_EQ(log.changes[3].changeType, FwpmChangeType::Delete);
  EXPECT_EQ(log.changes[4].changeType, FwpmChangeType::Delete);
  EXPECT_EQ((std::set<std::uint64_t>{log.changes[3].filterId, log.changes[4].filterId}),
            (std::set<std::uint64_t>{a, b}));
  EXPECT_EQ(log.changes[3].filterId == a ? log.changes[3].filterKey : log.changes[4].filterKey, fa.filterKey);
  EXPECT_EQ(seenDuringCallback, (std::vector<std::uint64_t>{a, b, stays}));
  EXPECT_EQ(Engine().CloseSession(dynamic), static_cast<HRESULT>(ERROR_INVALID_HANDLE));

  ASSERT_EQ(Engine().UnsubscribeFilterChanges(plain, subscription), S_OK);
  Add(plain, Filter(u"unseen", 5, FWP_ACTION_BLOCK));
  Engine().WaitForChangeDelivery();
  EXPECT_EQ(log.changes.size(), 5u);
}

TEST_F(EngineTest, PersistentObjectsSurviveARestart) {
  WfpHandle plain = Open(false);
  AddBase(plain);
  ASSERT_EQ(AddCallout(plain, kCallout, kConnectV4, FWPM_CALLOUT_FLAG_PERSISTENT), S_OK);
  WfpFilter rule = Filter(u"persistent rule", 10, FWP_ACTION_BLOCK, {AppIdIs(u"a.exe"), UserIs(Sid::Make(5, {18}))});
  rule.flags = FWPM_FILTER_FLAG_PERSISTENT;
  rule.rawContext = 0x514D520100000102;
  rule.displayData.description = u"Quillmarrow persistent app firewall rule";
  Add(plain, Filter(u"gap", 1, FWP_ACTION_BLOCK));  // id 1, not persistent
  const std::uint64_t id = Add(plain, rule);
  WfpFilter before;
  ASSERT_EQ(Engine().GetFilterById(plain, id, before), S_OK);

  Restart();
  plain = Open(false);

  const auto filters = List(plain);
  ASSERT_EQ(filters.size(), 1u);
  EXPECT_EQ(filters[0], before);
  WfpCallout callout;
  EXPECT_EQ(Engine().GetCalloutByKey(plain, kCallout, callout), S_OK);
  WfpSublayer sublayer;
  ASSERT_EQ(Engine().GetSublayerByKey(plain, kSublayer, sublayer), S_OK);
  EXPECT_EQ(sublayer.weight, 0xFF00);
  EXPECT_EQ(Add(plain, Filter(u"next", 1, FWP_ACTION_BLOCK)), 1u) << "the id of the lost filter is free";
}

TEST_F(EngineTest, ReadsAStateFileWrittenFromTheFormatPage) {
  engine_.reset();
  std::filesystem::create_directories(folder_);
  const char* source = std::getenv("QUILL_SOURCE_DIR");
  ASSERT_NE(source, nullptr) << "QUILL_SOURCE_DIR is not set; run the test through ctest";
  std::ifstream seed(std::string(source) + "/fuzz/corpus/fuzz_wfp_state/state.json");
  ASSERT_TRUE(seed.good());
  { std::ofstream(folder_ / "wfp-state.json") << seed.rdbuf(); }
  Restart();
  WfpHandle plain = Open(false);
  WfpFilter f;
  ASSERT_EQ(Engine().GetFilterById(plain, 3, f), S_OK);
  EXPECT_EQ(f.subLayerKey, kSublayer);
  EXPECT_EQ(f.effectiveWeight, std::uint64_t{10} << 60);
  ASSERT_EQ(f.conditions.size(), 1u);
  EXPECT_EQ(f.conditions[0].value, WfpValue::Blob({0x61, 0, 0}));
  EXPECT_EQ(Add(plain, Filter(u"first free", 1, FWP_ACTION_BLOCK, {}, FWPM_SUBLAYER_UNIVERSAL)), 1u);
}

TEST_F(EngineTest, UnreadableStateRefusesToStartAndKeepsTheFile) {
  engine_.reset();
  std::filesystem::create_directories(folder_);
  { std::ofstream(folder_ / "wfp-state.json") << "{\"version\":1,\"providers\":[{\"key\":\"nope\"}]}"; }
  try {
    FilteringEngine broken(folder_);
    ADD_FAILURE() << "no error";
  } catch (const HresultError& e) {
    EXPECT_EQ(e.code(), HresultFromWin32(ERROR_INVALID_DATA));
  }
  std::ifstream in(folder_ / "wfp-state.json");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "{\"version\":1,\"providers\":[{\"key\":\"nope\"}]}");
  std::filesystem::remove(folder_ / "wfp-state.json");
  Restart();
}

TEST_F(EngineTest, FilterIdsAreReusedAfterDeletion) {
  WfpHandle plain = Open(false);
  AddBase(plain);
  const std::uint64_t a = Add(plain, Filter(u"a", 1, FWP_ACTION_BLOCK));
  const std::uint64_t b = Add(plain, Filter(u"b", 1, FWP_ACTION_BLOCK));
  const std::uint64_t c = Add(plain, Filter(u"c", 1, FWP_ACTION_BLOCK));
  EXPECT_EQ((std::vector<std::uint64_t>{a, b, c}), (std::vector<std::uint64_t>{1, 2, 3}));
  WfpFilter oldB;
  ASSERT_EQ(Engine().GetFilterById(plain, b, oldB), S_OK);
  ASSERT_EQ(Engine().DeleteFilterById(plain, b), S_OK);
  const std::uint64_t reused = Add(plain, Filter(u"b2", 1, FWP_ACTION_BLOCK));
  EXPECT_EQ(reused, b);
  WfpFilter newB;
  ASSERT_EQ(Engine().GetFilterById(plain, reused, newB), S_OK);
  EXPECT_NE(newB.filterKey, oldB.filterKey) << "the reused id names a new filter";

  // Inside one transaction a freed id stays taken until the commit.
  ASSERT_EQ(Engine().BeginTransaction(plain), S_OK);
  ASSERT_EQ(Engine().DeleteFilterById(plain, a), S_OK);
  EXPECT_EQ(Add(plain, Filter(u"d", 1, FWP_ACTION_BLOCK)), 4u);
  ASSERT_EQ(Engine().CommitTransaction(plain), S_OK);
  EXPECT_EQ(Add(plain, Filter(u"e", 1, FWP_ACTION_BLOCK)), a);
}

TEST_F(EngineTest, EnumerationFollowsTheTemplateInBatches) {
  WfpHandle plain = Open(false);
  AddBase(plain);
  const Guid otherProvider{1, 2, 3, {4}};
  ASSERT_EQ(Engine().AddProvider(plain, {otherProvider, {u"other", u""}, 0, {}}), S_OK);
  for (int i = 0; i < 5; ++i) Add(plain, Filter(u"mine", 1, FWP_ACTION_BLOCK));
  WfpFilter v6 = Filter(u"v6", 1, FWP_ACTION_BLOCK);
  v6.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V6;
  Add(plain, v6);
  WfpFilter foreign = Filter(u"foreign", 1, FWP_ACTION_PERMIT, {}, FWPM_SUBLAYER_UNIVERSAL);
  foreign.providerKey = otherProvider;
  Add(plain, foreign);
  WfpFilter disabled = Filter(u"disabled", 1, FWP_ACTION_BLOCK);
  disabled.flags = FWPM_FILTER_FLAG_DISABLED;
  Add(plain, disabled);

  WfpFilterEnumTemplate mine;
  mine.providerKey = kProvider;
  mine.layerKey = kConnectV4;
  std::vector<std::size_t> batches;
  EXPECT_EQ(List(plain, &mine, 2, &batches).size(), 5u);
  EXPECT_EQ(batches, (std::vector<std::size_t>{2, 2, 1, 0}));
  mine.flags = FWP_FILTER_ENUM_FLAG_INCLUDE_DISABLED;
  EXPECT_EQ(List(plain, &mine).size(), 6u);
  WfpFilterEnumTemplate permits;
  permits.actionMask = FWP_ACTION_PERMIT & ~FWP_ACTION_FLAG_TERMINATING;
  ASSERT_EQ(List(plain, &permits).size(), 1u);
  EXPECT_EQ(List(plain).size(), 8u) << "no template lists everything";

  WfpHandle e = 0;
  ASSERT_EQ(Engine().CreateFilterEnum(plain, nullptr, e), S_OK);
  WfpHandle other = Open(false);
  std::vector<WfpFilter> batch;
  EXPECT_EQ(Engine().EnumFilters(other, e, 1, batch), static_cast<HRESULT>(ERROR_INVALID_HANDLE));
  WfpCalloutEnumTemplate callouts;
  callouts.providerKey = kProvider;
  ASSERT_EQ(AddCallout(plain, kCallout), S_OK);
  WfpHandle ce = 0;
  std::vector<WfpCallout> listed;
  ASSERT_EQ(Engine().CreateCalloutEnum(plain, &callouts, ce), S_OK);
  ASSERT_EQ(Engine().EnumCallouts(plain, ce, 10, listed), S_OK);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].calloutKey, kCallout);
  EXPECT_EQ(Engine().DestroyCalloutEnum(plain, ce), S_OK);
}

TEST_F(EngineTest, AnotherSessionsTransactionMakesWritesWaitAndHidesItself) {
  WfpHandle owner = Open(false);
  WfpHandle impatient = Open(false, 20);
  AddBase(owner);
  ASSERT_EQ(Engine().BeginTransaction(owner), S_OK);
  Add(owner, Filter(u"pending", 1, FWP_ACTION_BLOCK));
  EXPECT_EQ(Engine().AddFilter(impatient, Filter(u"late", 1, FWP_ACTION_BLOCK), nullptr), FWP_E_TIMEOUT);
  EXPECT_EQ(Engine().BeginTransaction(impatient), FWP_E_TIMEOUT);
  EXPECT_TRUE(List(impatient).empty());
  ASSERT_EQ(Engine().CommitTransaction(owner), S_OK);
  EXPECT_EQ(List(impatient).size(), 1u);
}

struct ErrorCase {
  const char* name;
  std::function<HRESULT(EngineTest&, FilteringEngine&, WfpHandle plain, WfpHandle dynamic)> call;
  HRESULT expected;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class EngineErrorTest : public EngineTest, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(EngineErrorTest, AnswersWithThePlatformsCode) {
  WfpHandle plain = Open(false);
  WfpHandle dynamic = Open(true);
  AddBase(plain);
  EXPECT_EQ(GetParam().call(*this, Engine(), plain, dynamic), GetParam().expected);
}

WfpFilter F(std::uint32_t action = FWP_ACTION_BLOCK) { return EngineTest::Filter(u"f", 1, action); }

INSTANTIATE_TEST_SUITE_P(
    Codes, EngineErrorTest,
    ::testing::Values(
        ErrorCase{"ProviderAlreadyExists",
                  [](auto&, auto& e, auto p, auto) { return e.AddProvider(p, {kProvider, {u"again", u""}, 0, {}}); },
                  FWP_E_ALREADY_EXISTS},
        ErrorCase{"FilterKeyAlreadyExists",
                  [](auto&, auto& e, auto p, auto) {
                    WfpFilter f = F();
                    f.filterKey = Guid{9, 9, 9, {9}};
                    e.AddFilter(p, f, nullptr);
                    return e.AddFilter(p, f, nullptr);
                  },
                  FWP_E_ALREADY_EXISTS},
        ErrorCase{"DeleteMissingFilter", [](auto&, auto& e, auto p, auto) { return e.DeleteFilterById(p, 77); },
                  FWP_E_FILTER_NOT_FOUND},
        ErrorCase{"DeleteMissingFilterKey",
                  [](auto&, auto& e, auto p, auto) { return e.DeleteFilterByKey(p, Guid{7, 7, 7, {7}}); },
                  FWP_E_FILTER_NOT_FOUND},
        ErrorCase{"FilterWithMissingCallout",
                  [](auto&, auto& e, auto p, auto) { return e.AddFilter(p, F(FWP_ACTION_CALLOUT_UNKNOWN), nullptr); },
                  FWP_E_CALLOUT_NOT_FOUND},
        ErrorCase{"FilterWithMissingProvider",
                  [](auto&, auto& e, auto p, auto) {
                    WfpFilter f = F();
                    f.providerKey = Guid{5, 5, 5, {5}};
                    return e.AddFilter(p, f, nullptr);
                  },
                  FWP_E_PROVIDER_NOT_FOUND},
        ErrorCase{"FilterWithMissingSublayer",
                  [](auto&, auto& e, auto p, auto) {
                    WfpFilter f = F();
                    f.subLayerKey = Guid{5, 5, 5, {5}};
                    return e.AddFilter(p, f, nullptr);
                  },
                  FWP_E_SUBLAYER_NOT_FOUND},
        ErrorCase{"DeleteMissingProviderSublayerCallout",
                  [](auto&, auto& e, auto p, auto) {
                    const Guid g{5, 5, 5, {5}};
                    if (e.DeleteProviderByKey(p, g) != FWP_E_PROVIDER_NOT_FOUND) return E_FAIL;
                    if (e.DeleteSublayerByKey(p, g) != FWP_E_SUBLAYER_NOT_FOUND) return E_FAIL;
                    return e.DeleteCalloutByKey(p, g);
                  },
                  FWP_E_CALLOUT_NOT_FOUND},
        ErrorCase{"CalloutOfAnotherDynamicSession",
                  [](auto& t, auto& e, auto, auto d) {
                    t.AddCallout(d, kCallout);
                    return e.AddFilter(t.Open(true), F(FWP_ACTION_CALLOUT_UNKNOWN), nullptr);
                  },
                  FWP_E_WRONG_SESSION},
        ErrorCase{"PersistentObjectInDynamicSession",
                  [](auto&, auto& e, auto, auto d) {
                    WfpFilter f = F();
                    f.flags = FWPM_FILTER_FLAG_PERSISTENT;
                    return e.AddFilter(d, f, nullptr);
                  },
                  FWP_E_DYNAMIC_SESSION_IN_PROGRESS},
        ErrorCase{"PersistentFilterOnDynamicCallout",
                  [](auto& t, auto& e, auto p, auto) {
                    t.AddCallout(p, kCallout);
                    WfpFilter f = F(FWP_ACTION_CALLOUT_UNKNOWN);
                    f.flags = FWPM_FILTER_FLAG_PERSISTENT;
                    return e.AddFilter(p, f, nullptr);
                  },
                  FWP_E_LIFETIME_MISMATCH},
        ErrorCase{"CalloutInUse",
                  [](auto& t, auto& e, auto, auto d) {
                    t.AddCallout(d, kCallout);
                    e.AddFilter(d, F(FWP_ACTION_CALLOUT_UNKNOWN), nullptr);
                    return e.DeleteCalloutByKey(d, kCallout);
                  },
                  FWP_E_IN_USE},
        ErrorCase{"SecondBegin",
                  [](auto&, auto& e, auto p, auto) {
                    e.BeginTransaction(p);
                    return e.BeginTransaction(p);
                  },
                  FWP_E_TXN_IN_PROGRESS},
        ErrorCase{"CommitWithoutBegin", [](auto&, auto& e, auto p, auto) { return e.CommitTransaction(p); },
                  FWP_E_NO_TXN_IN_PROGRESS},
        ErrorCase{"ClosedSession",
                  [](auto&, auto& e, auto p, auto) {
                    e.CloseSession(p);
                    return e.AddFilter(p, F(), nullptr);
                  },
                  static_cast<HRESULT>(ERROR_INVALID_HANDLE)},
        ErrorCase{"NotifyRefusesTheFilter",
                  [](auto& t, auto& e, auto, auto d) {
                    t.AddCallout(d, kCallout);
                    e.RegisterCalloutHooks(kCallout, {[](const auto&, const auto&, auto&) {},
                                                      [](WfpNotifyType, const Guid&, const WfpClassifyFilter&) {
                                                        return STATUS_REVISION_MISMATCH;
                                                      }});
                    return e.AddFilter(d, F(FWP_ACTION_CALLOUT_UNKNOWN), nullptr);
                  },
                  FWP_E_CALLOUT_NOTIFICATION_FAILED},
        ErrorCase{"InjectedWrongSession",
                  [](auto&, auto& e, auto p, auto) {
                    ScopedFault fault(wfp_fault::kAddFilter, static_cast<Win32Error>(FWP_E_WRONG_SESSION), u"f", 1);
                    return e.AddFilter(p, F(), nullptr);
                  },
                  FWP_E_WRONG_SESSION},
        ErrorCase{"InjectedSessionAbortedOnGet",
                  [](auto&, auto& e, auto p, auto) {
                    ScopedFault fault(wfp_fault::kGetFilter, static_cast<Win32Error>(FWP_E_SESSION_ABORTED));
                    WfpFilter f;
                    return e.GetFilterById(p, 1, f);
                  },
                  FWP_E_SESSION_ABORTED},
        ErrorCase{"InjectedRpcServerUnavailable",
                  [](auto&, auto& e, auto p, auto) {
                    ScopedFault fault(wfp_fault::kCreateEnum, RPC_S_SERVER_UNAVAILABLE);
                    WfpHandle h = 0;
                    return e.CreateFilterEnum(p, nullptr, h);
                  },
                  static_cast<HRESULT>(RPC_S_SERVER_UNAVAILABLE)},
        ErrorCase{"InjectedRpcCallFailedOnOpen",
                  [](auto&, auto& e, auto, auto) {
                    ScopedFault fault(wfp_fault::kOpenSession, RPC_S_CALL_FAILED);
                    WfpHandle h = 0;
                    return e.OpenSession({}, h);
                  },
                  static_cast<HRESULT>(RPC_S_CALL_FAILED)},
        ErrorCase{"UniversalSublayerIsBuiltIn",
                  [](auto&, auto& e, auto p, auto) { return e.DeleteSublayerByKey(p, FWPM_SUBLAYER_UNIVERSAL); },
                  FWP_E_BUILTIN_OBJECT}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quill::platform::testing
