// The filtering engine over quillhost's socket: an in-process quillhost
// server with an engine on a temporary folder and the platform's socket
// client, so every call crosses the real transport. The in-process engine is
// the oracle: what the client reads must be what the engine holds.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/filtering_engine.h"
#include "platform/filtering_engine_client.h"
#include "platform/host_protocol.h"
#include "platform/wfp_wire.h"
#include "quillhost/host_server.h"
#include "quillhost/process_launcher.h"
#include "quillhost/tests/temp_path.h"

namespace quill::host {
namespace {

using namespace platform;
namespace hp = platform::host_protocol;
using nlohmann::json;

constexpr Guid kProvider{0x5B1C0E2A, 0x11D2, 0x4E6F, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x01}};
constexpr Guid kSublayer{0x5B1C0E2A, 0x11D2, 0x4E6F, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x02}};
constexpr Guid kCallout{0x5B1C0E2A, 0x11D2, 0x4E6F, {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x03}};
constexpr HRESULT kUnavailable = HresultFromWin32(RPC_S_SERVER_UNAVAILABLE);
constexpr HRESULT kCallFailed = HresultFromWin32(RPC_S_CALL_FAILED);
constexpr std::uint32_t kBoth = FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_ADD | FWPM_SUBSCRIPTION_FLAG_NOTIFY_ON_DELETE;

WfpFilter Filter(std::u16string name, std::vector<std::uint8_t> appId = {1, 2, 3, 0}, std::uint32_t flags = 0) {
  WfpFilter f;
  f.displayData = {std::move(name), u"described"};
  f.flags = flags;
  f.providerKey = kProvider;
  f.layerKey = FWPM_LAYER_ALE_AUTH_CONNECT_V4;
  f.subLayerKey = kSublayer;
  f.weight = WfpValue::Uint8(7);
  f.conditions = {{FWPM_CONDITION_ALE_APP_ID, FwpMatchType::Equal, WfpValue::Blob(std::move(appId))},
                  {FWPM_CONDITION_FLAGS, FwpMatchType::FlagsNoneSet, WfpValue::Uint32(FWP_CONDITION_FLAG_IS_LOOPBACK)}};
  f.action.type = FWP_ACTION_CALLOUT_UNKNOWN;
  f.action.calloutKey = kCallout;
  f.rawContext = 0x1122334455667788ull;
  return f;
}

// Collects the notifications of one subscription and the threads they ran on.
struct ChangeLog {
  std::mutex mutex;
  std::vector<WfpFilterChange> changes;
  std::vector<std::thread::id> threads;
  WfpFilterChangeCallback Callback(std::function<void()> also = {}) {
    return [this, also](const WfpFilterChange& c) {
      if (also) also();
      std::lock_guard lock(mutex);
      changes.push_back(c);
      threads.push_back(std::this_thread::get_id());
    };
  }
};

class EngineConnectionTest : public ::testing::Test {
 protected:
  EngineConnectionTest() { server_.Start(); }
  ~EngineConnectionTest() override {
    server_.Stop();
    std::filesystem::remove_all(folder_);
  }

  WfpHandle Open(FilteringEngineApi& engine, bool dynamic, std::uint32_t waitMs = 0xFFFFFFFF) {
    WfpSessionOptions options{{u"test", u""}, dynamic ? FWPM_SESSION_FLAG_DYNAMIC : 0u, waitMs};
    WfpHandle session = 0;
    EXPECT_EQ(engine.OpenSession(options, session), S_OK);
    return session;
  }

  // Provider, sublayer and callout, persistent, through the client.
  void AddBase(WfpHandle session) {
    ASSERT_EQ(client_.AddProvider(session, {kProvider, {u"Quillmarrow", u"provider"}, FWPM_PROVIDER_FLAG_PERSISTENT,
                                            u"quillsvc"}),
              S_OK);
    ASSERT_EQ(client_.AddSublayer(session, {kSublayer, {u"AppFw", u"sublayer"}, FWPM_SUBLAYER_FLAG_PERSISTENT,
                                            kProvider, 0xFF00}),
              S_OK);
    std::uint32_t id = 0;
    ASSERT_EQ(client_.AddCallout(session, {kCallout, {u"ask", u""}, FWPM_CALLOUT_FLAG_PERSISTENT, kProvider,
                                           FWPM_LAYER_ALE_AUTH_CONNECT_V4, 0},
                                 &id),
              S_OK);
    EXPECT_NE(id, 0u);
  }

  std::vector<WfpFilter> List(FilteringEngineApi& engine, WfpHandle session, std::uint32_t batch = 100) {
    WfpHandle e = 0;
    std::vector<WfpFilter> all, part;
    EXPECT_EQ(engine.CreateFilterEnum(session, nullptr, e), S_OK);
    do {
      EXPECT_EQ(engine.EnumFilters(session, e, batch, part), S_OK);
      EXPECT_LE(part.size(), batch);
      all.insert(all.end(), part.begin(), part.end());
    } while (!part.empty());
    EXPECT_EQ(engine.DestroyFilterEnum(session, e), S_OK);
    return all;
  }

  // A raw engine connection: the open reply.
  json RawOpen(int& socket, hp::FrameReader& reader, std::uint32_t flags) {
    Win32Error error = 0;
    socket = hp::ConnectUnixSocket(socket_, error);
    json reply;
    EXPECT_TRUE(hp::WriteFrame(socket, {{"op", "openEngine"}, {"id", 1},
                                        {"session", {{"name", "raw"}, {"description", ""}, {"flags", flags},
                                                     {"txnWaitTimeoutMs", 0xFFFFFFFFu}}}}));
    EXPECT_TRUE(hp::ReadFrame(socket, reader, reply));
    return reply;
  }

  const std::string folder_ = UniqueTempPath("quill-engine-state-");
  const std::string socket_ = UniqueTempPath("quillhost-engine-") + ".sock";
  FilteringEngine engine_{folder_};
  ProcessLauncher launcher_{{}, [](std::uint32_t, std::int32_t) {}};
  ServiceManagerModel model_{{}, launcher_, {}};
  HostServer server_{model_, socket_, "", nullptr, &engine_};
  FilteringEngineClient client_{socket_};
};

TEST_F(EngineConnectionTest, ObjectsCrossWholeAndErrorsPassThrough) {
  EXPECT_EQ(client_.ServiceState(), FWPM_SERVICE_RUNNING);
  const WfpHandle session = Open(client_, false);
  AddBase(session);
  std::uint64_t id = 0;
  ASSERT_EQ(client_.AddFilter(session, Filter(u"ask \u00e9\u4e2d", {0xAB, 0, 0xCD, 0}, FWPM_FILTER_FLAG_PERSISTENT), &id),
            S_OK);

  const WfpHandle local = Open(engine_, false);
  WfpFilter expected, byId, byKey;
  ASSERT_EQ(engine_.GetFilterById(local, id, expected), S_OK);
  ASSERT_EQ(client_.GetFilterById(session, id, byId), S_OK);
  ASSERT_EQ(client_.GetFilterByKey(session, expected.filterKey, byKey), S_OK);
  EXPECT_EQ(byId, expected);
  EXPECT_EQ(byKey, expected);
  WfpProvider provider;
  ASSERT_EQ(client_.GetProviderByKey(session, kProvider, provider), S_OK);
  EXPECT_EQ(provider.serviceName, u"quillsvc");
  WfpSublayer sublayer;
  ASSERT_EQ(client_.GetSublayerByKey(session, kSublayer, sublayer), S_OK);
  EXPECT_EQ(sublayer.weight, 0xFF00);
  WfpCallout callout, expectedCallout;
  ASSERT_EQ(client_.GetCalloutByKey(session, kCallout, callout), S_OK);
  ASSERT_EQ(engine_.GetCalloutByKey(local, kCallout, expectedCallout), S_OK);
  EXPECT_EQ(callout, expectedCallout);

  WfpCalloutEnumTemplate byLayer{std::nullopt, FWPM_LAYER_ALE_AUTH_CONNECT_V4};
  WfpHandle e = 0;
  std::vector<WfpCallout> callouts;
  ASSERT_EQ(client_.CreateCalloutEnum(session, &byLayer, e), S_OK);
  EXPECT_EQ(client_.EnumCallouts(session, e, 10, callouts), S_OK);
  EXPECT_EQ(callouts, std::vector<WfpCallout>{expectedCallout});
  EXPECT_EQ(client_.DestroyCalloutEnum(session, e), S_OK);
  EXPECT_EQ(client_.DestroyCalloutEnum(session, e), static_cast<HRESULT>(ERROR_INVALID_HANDLE));

  // The engine's answers, unchanged.
  EXPECT_EQ(client_.AddFilter(session, expected, nullptr), FWP_E_ALREADY_EXISTS);
  EXPECT_EQ(client_.DeleteCalloutByKey(session, kCallout), FWP_E_IN_USE);
  EXPECT_EQ(client_.GetFilterById(session, id + 100, byId), FWP_E_FILTER_NOT_FOUND);
  EXPECT_EQ(client_.CommitTransaction(session), FWP_E_NO_TXN_IN_PROGRESS);
  EXPECT_EQ(client_.BeginTransaction(session + 1000), static_cast<HRESULT>(ERROR_INVALID_HANDLE));
  WfpFilter token = Filter(u"token");
  token.conditions[0].value.type = FwpDataType::TokenAccessInformation;
  EXPECT_EQ(client_.AddFilter(session, token, nullptr), E_INVALIDARG) << "a token value is never carried";

  EXPECT_EQ(client_.DeleteFilterById(session, id), S_OK);
  EXPECT_EQ(client_.DeleteCalloutByKey(session, kCallout), S_OK);
  EXPECT_EQ(client_.CloseSession(session), S_OK);
  EXPECT_EQ(client_.CloseSession(session), static_cast<HRESULT>(ERROR_INVALID_HANDLE));
  engine_.CloseSession(local);
}

TEST_F(EngineConnectionTest, ABatchLargerThanOneReplyArrivesWhole) {
  const WfpHandle session = Open(client_, true);
  AddBase(Open(client_, false));
  // 6 filters with 96 KiB of hex each: one batch is above a reply's budget.
  for (int i = 0; i < 6; ++i) {
    std::vector<std::uint8_t> blob(48 << 10, static_cast<std::uint8_t>(i));
    ASSERT_EQ(client_.AddFilter(session, Filter(u"big" + std::u16string(1, u'a' + i), blob), nullptr), S_OK);
  }
  WfpHandle e = 0;
  std::vector<WfpFilter> batch;
  ASSERT_EQ(client_.CreateFilterEnum(session, nullptr, e), S_OK);
  ASSERT_EQ(client_.EnumFilters(session, e, 100, batch), S_OK);
  ASSERT_EQ(batch.size(), 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(batch[i].conditions[0].value.bytes[0], i);
  ASSERT_EQ(client_.EnumFilters(session, e, 100, batch), S_OK);
  EXPECT_TRUE(batch.empty());
}

TEST_F(EngineConnectionTest, ChangesRunOnTheClientsThreadAndEndWithTheUnsubscription) {
  const WfpHandle session = Open(client_, true);
  AddBase(Open(client_, false));
  ChangeLog log;
  std::atomic<HRESULT> lookup = E_FAIL;
  WfpHandle subscription = 0;
  // The callback calls the engine on the same session: no deadlock.
  ASSERT_EQ(client_.SubscribeFilterChanges(session, nullptr, kBoth, log.Callback([&] {
    WfpProvider p;
    lookup = client_.GetProviderByKey(session, kProvider, p);
  }), subscription), S_OK);

  ASSERT_EQ(client_.BeginTransaction(session), S_OK);
  std::uint64_t first = 0, second = 0;
  ASSERT_EQ(client_.AddFilter(session, Filter(u"one"), &first), S_OK);
  ASSERT_EQ(client_.AddFilter(session, Filter(u"two"), &second), S_OK);
  client_.WaitForChangeDelivery();
  EXPECT_TRUE(log.changes.empty()) << "nothing before the commit";
  ASSERT_EQ(client_.CommitTransaction(session), S_OK);
  ASSERT_EQ(client_.DeleteFilterById(session, first), S_OK);
  client_.WaitForChangeDelivery();
  {
    std::lock_guard lock(log.mutex);
    ASSERT_EQ(log.changes.size(), 3u);
    EXPECT_EQ(log.changes[0].changeType, FwpmChangeType::Add);
    EXPECT_EQ(log.changes[0].filterId, first);
    EXPECT_EQ(log.changes[1].filterId, second);
    EXPECT_EQ(log.changes[2].changeType, FwpmChangeType::Delete);
    EXPECT_NE(log.threads[0], std::this_thread::get_id());
  }
  EXPECT_EQ(lookup.load(), S_OK);

  ASSERT_EQ(client_.UnsubscribeFilterChanges(session, subscription), S_OK);
  EXPECT_EQ(client_.UnsubscribeFilterChanges(session, subscription), static_cast<HRESULT>(ERROR_INVALID_HANDLE));
  ASSERT_EQ(client_.DeleteFilterById(session, second), S_OK);
  client_.WaitForChangeDelivery();
  EXPECT_EQ(log.changes.size(), 3u);
}

TEST_F(EngineConnectionTest, DynamicObjectsVanishWhenTheConnectionDrops) {
  AddBase(Open(client_, false));
  const WfpHandle observer = Open(engine_, false);
  ChangeLog log;
  WfpHandle subscription = 0;
  ASSERT_EQ(engine_.SubscribeFilterChanges(observer, nullptr, kBoth, log.Callback(), subscription), S_OK);

  // A client that goes away without closing its session.
  int socket = -1;
  hp::FrameReader reader;
  ASSERT_EQ(RawOpen(socket, reader, FWPM_SESSION_FLAG_DYNAMIC).value("result", 1u), 0u);
  json reply;
  ASSERT_TRUE(hp::WriteFrame(socket, {{"op", "addFilter"}, {"id", 2}, {"object", {{"name", "bad"}}}}));
  ASSERT_TRUE(hp::ReadFrame(socket, reader, reply));
  EXPECT_EQ(reply.value("error", 0u), 87u) << "a malformed object is refused, the session lives on";
  ASSERT_TRUE(hp::WriteFrame(socket, {{"op", "sing"}, {"id", 3}}));
  ASSERT_TRUE(hp::ReadFrame(socket, reader, reply));
  EXPECT_EQ(reply.value("error", 0u), 1u);
  ASSERT_TRUE(hp::WriteFrame(socket, {{"op", "addFilter"}, {"id", 4}, {"object", wfp_wire::ToJson(Filter(u"raw"))}}));
  ASSERT_TRUE(hp::ReadFrame(socket, reader, reply));
  ASSERT_EQ(reply.value("result", 1u), 0u) << reply.dump();
  const std::uint64_t id = reply.at("filterId").get<std::uint64_t>();
  WfpFilter seen;
  EXPECT_EQ(engine_.GetFilterById(observer, id, seen), S_OK);
  hp::CloseSocket(socket);

  // The session closes with the connection; its filter goes with a notification.
  for (int i = 0; i < 200 && engine_.GetFilterById(observer, id, seen) == S_OK; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(engine_.GetFilterById(observer, id, seen), FWP_E_FILTER_NOT_FOUND);
  engine_.WaitForChangeDelivery();
  ASSERT_EQ(log.changes.size(), 2u);
  EXPECT_EQ(log.changes[1].changeType, FwpmChangeType::Delete);

  // A client that closes its session does the same.
  const WfpHandle dynamic = Open(client_, true);
  ASSERT_EQ(client_.AddFilter(dynamic, Filter(u"closed"), nullptr), S_OK);
  EXPECT_EQ(List(engine_, observer).size(), 1u);
  ASSERT_EQ(client_.CloseSession(dynamic), S_OK);
  EXPECT_TRUE(List(engine_, observer).empty());
  engine_.CloseSession(observer);
}

TEST_F(EngineConnectionTest, AGoneHostIsAnRpcError) {
  const WfpHandle session = Open(client_, false);
  AddBase(session);
  server_.Stop();
  EXPECT_EQ(client_.AddFilter(session, Filter(u"later"), nullptr), kUnavailable);
  EXPECT_EQ(client_.BeginTransaction(session), kUnavailable);
  client_.WaitForChangeDelivery();  // returns at once
  EXPECT_EQ(client_.CloseSession(session), S_OK);
  WfpHandle again = 0;
  EXPECT_EQ(client_.OpenSession({}, again), kUnavailable);
  EXPECT_EQ(client_.ServiceState(), FWPM_SERVICE_STOPPED);
}

// A machine that opens the session, takes the next request and goes away
// without answering.
class VanishingMachine {
 public:
  VanishingMachine() {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path_.data(), path_.size());
    EXPECT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(listener_, 1), 0);
    thread_ = std::thread([this] {
      const int peer = ::accept(listener_, nullptr, nullptr);
      hp::FrameReader reader;
      json frame;
      if (hp::ReadFrame(peer, reader, frame))
        hp::WriteFrame(peer, {{"id", frame.at("id")}, {"error", 0}, {"result", 0}});
      hp::ReadFrame(peer, reader, frame);
      ::close(peer);
    });
  }
  ~VanishingMachine() {
    thread_.join();
    ::close(listener_);
    ::unlink(path_.c_str());
  }
  const std::string path_ = UniqueTempPath("quillhost-vanishing-") + ".sock";

 private:
  int listener_ = -1;
  std::thread thread_;
};

TEST(EngineConnectionBreakTest, AConnectionLostDuringTheCallFailsTheCall) {
  VanishingMachine machine;
  FilteringEngineClient client(machine.path_);
  WfpHandle session = 0;
  ASSERT_EQ(client.OpenSession({}, session), S_OK);
  EXPECT_EQ(client.BeginTransaction(session), kCallFailed);
  EXPECT_EQ(client.CommitTransaction(session), kUnavailable);
  EXPECT_EQ(client.CloseSession(session), S_OK);
}

TEST(FilteringEngineApiTest, CurrentIsTheInstalledEngineElseOutOfReach) {
  ASSERT_EQ(std::getenv("QUILL_HOST_SOCKET"), nullptr);
  WfpHandle session = 0;
  EXPECT_EQ(FilteringEngineApi::Current().OpenSession({}, session), kUnavailable);
  EXPECT_EQ(FilteringEngineApi::Current().ServiceState(), FWPM_SERVICE_STOPPED);
  FilteringEngine engine;
  {
    ScopedFilteringEngineOverride installed(engine);
    EXPECT_EQ(&FilteringEngineApi::Current(), &engine);
  }
  EXPECT_NE(&FilteringEngineApi::Current(), &engine);
}

}  // namespace
}  // namespace quill::host
