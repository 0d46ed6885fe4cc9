#include "platform/filtering_engine_client.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <thread>

#include "platform/guid_text.h"
#include "platform/host_protocol.h"
#include "platform/wfp_wire.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;
namespace wire = wfp_wire;

constexpr HRESULT kUnavailable = HresultFromWin32(RPC_S_SERVER_UNAVAILABLE);
constexpr HRESULT kCallFailed = HresultFromWin32(RPC_S_CALL_FAILED);

}  // namespace

namespace engine_frames {

HRESULT ReplyResult(const json& reply) {
  const auto error = hp::ReadUint32(reply, "error");
  if (!error) return kCallFailed;
  if (*error != 0) return HresultFromWin32(*error);
  const auto result = hp::ReadUint32(reply, "result");
  return result ? static_cast<HRESULT>(*result) : kCallFailed;
}

FrameKind ReadSessionFrame(const json& frame, FilterChangeNotification& notification) {
  const auto op = frame.find("op");
  if (op != frame.end() && *op == "filterChange") {
    const auto token = hp::ReadUint64(frame, "token");
    const auto change = frame.contains("change") ? wire::FilterChangeFromJson(frame.at("change")) : std::nullopt;
    if (!token || !change) return FrameKind::Bad;
    notification = {*token, *change};
    return FrameKind::Notification;
  }
  return frame.contains("id") ? FrameKind::Reply : FrameKind::Bad;
}

}  // namespace engine_frames

// One session: the connection, a reader thread that hands replies to the
// waiting caller and notifications to the delivery thread, which runs the
// callbacks.
class FilteringEngineClient::Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(int socket, hp::FrameReader reader) : socket_(socket), reader_(std::move(reader)) {}
  ~Connection() { hp::CloseSocket(socket_); }

  void Start() {
    reader_thread_ = std::thread([this] { ReadFrames(); });
    // The delivery thread keeps the connection alive until it ends, so a
    // callback may close its own session.
    delivery_thread_ = std::thread([self = shared_from_this()] { self->Deliver(); });
  }

  // One request and its reply; calls on the session go one at a time.
  HRESULT Call(json request, json& reply) {
    std::lock_guard call(callMutex_);
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      if (broken_) return kUnavailable;
      id = nextId_++;
      reply_.reset();
    }
    request["id"] = id;
    const std::string frame = hp::EncodeFrame(request);
    if (request.contains("object") && frame.size() - hp::kLengthSize > hp::kMaxFrameSize) return E_INVALIDARG;
    if (!hp::WriteEncodedFrame(socket_, frame)) return kUnavailable;  // it never reached the machine
    std::unique_lock lock(mutex_);
    replied_.wait(lock, [&] { return reply_.has_value() || broken_; });
    if (!reply_ || reply_->value("id", json()) != id) return kCallFailed;
    reply = std::move(*reply_);
    reply_.reset();
    return engine_frames::ReplyResult(reply);
  }

  HRESULT Call(json request) {
    json reply;
    return Call(std::move(request), reply);
  }

  // Registers the callback before the request goes out: the first
  // notification may come before the reply.
  HRESULT Subscribe(json request, WfpFilterChangeCallback callback, WfpHandle& subscription) {
    std::uint64_t token = 0;
    {
      std::lock_guard lock(mutex_);
      token = nextToken_++;
      callbacks_[token] = std::move(callback);
    }
    request["token"] = token;
    json reply;
    const HRESULT result = Call(std::move(request), reply);
    const auto handle = hp::ReadUint64(reply, "handle");
    std::lock_guard lock(mutex_);
    if (Failed(result) || !handle) {
      callbacks_.erase(token);
      return Failed(result) ? result : kCallFailed;
    }
    tokens_[*handle] = token;
    subscription = *handle;
    return S_OK;
  }

  // After the engine ended the subscription (or the connection is gone) no
  // callback of it starts, and none runs unless this is called from it.
  HRESULT Unsubscribe(WfpHandle subscription) {
    const HRESULT result = Call({{"op", "unsubscribeFilterChanges"}, {"handle", subscription}});
    std::unique_lock lock(mutex_);
    if (Failed(result) && !broken_) return result;
    const auto it = tokens_.find(subscription);
    if (it == tokens_.end()) return result;
    const std::uint64_t token = it->second;
    tokens_.erase(it);
    callbacks_.erase(token);
    if (std::this_thread::get_id() != delivery_thread_.get_id())
      delivered_.wait(lock, [&] { return delivering_ != token; });
    return result;
  }

  // Everything the engine had queued has arrived once its reply is here;
  // then wait for the delivery thread to run it.
  void WaitForDelivery() {
    if (Failed(Call({{"op", "waitForChangeDelivery"}}))) return;
    std::unique_lock lock(mutex_);
    const std::uint64_t target = received_;
    delivered_.wait(lock, [&] { return finished_ >= target || stop_; });
  }

  // Ends the session in the engine (unless the connection is gone already)
  // and stops both threads.
  HRESULT Close() {
    HRESULT result = Call({{"op", "closeEngine"}});
    if (result == kUnavailable || result == kCallFailed) result = S_OK;
    hp::ShutdownSocket(socket_);
    reader_thread_.join();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    queued_.notify_all();
    delivered_.notify_all();
    if (std::this_thread::get_id() == delivery_thread_.get_id()) {
      delivery_thread_.detach();  // closing from a callback: the thread ends after it
    } else {
      delivery_thread_.join();
    }
    return result;
  }

 private:
  using Notification = engine_frames::FilterChangeNotification;

  // False for a frame that is neither a notification nor the awaited reply.
  bool Take(json frame) {
    engine_frames::FilterChangeNotification notification;
    const engine_frames::FrameKind kind = engine_frames::ReadSessionFrame(frame, notification);
    std::lock_guard lock(mutex_);
    switch (kind) {
      case engine_frames::FrameKind::Notification:
        queue_.push_back(std::move(notification));
        ++received_;
        queued_.notify_one();
        return true;
      case engine_frames::FrameKind::Reply:
        if (reply_) return false;
        reply_ = std::move(frame);
        replied_.notify_all();
        return true;
      case engine_frames::FrameKind::Bad:
        break;
    }
    return false;
  }

  void ReadFrames() {
    json frame;
    while (hp::ReadFrame(socket_, reader_, frame) && Take(std::move(frame))) {
    }
    // The machine went away or broke the protocol: nothing more will come.
    hp::ShutdownSocket(socket_);
    std::lock_guard lock(mutex_);
    broken_ = true;
    replied_.notify_all();
  }

  void Deliver() {
    std::unique_lock lock(mutex_);
    for (;;) {
      queued_.wait(lock, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      const Notification next = queue_.front();
      queue_.pop_front();
      const auto it = callbacks_.find(next.token);
      if (it != callbacks_.end()) {
        const WfpFilterChangeCallback callback = it->second;
        delivering_ = next.token;
        lock.unlock();
        callback(next.change);
        lock.lock();
        delivering_ = 0;
      }
      ++finished_;
      delivered_.notify_all();
    }
  }

  const int socket_;
  hp::FrameReader reader_;  // used by the reader thread only
  std::mutex callMutex_;    // one call, and so one frame written, at a time
  std::mutex mutex_;
  std::condition_variable replied_;    // reply_ or broken_
  std::condition_variable queued_;     // queue_ or stop_
  std::condition_variable delivered_;  // finished_, delivering_ or stop_
  std::optional<json> reply_;                                  // guarded by mutex_
  std::uint64_t nextId_ = 1;                                   // guarded by mutex_
  bool broken_ = false;                                        // guarded by mutex_
  bool stop_ = false;                                          // guarded by mutex_
  std::uint64_t nextToken_ = 1;                                // guarded by mutex_
  std::map<std::uint64_t, WfpFilterChangeCallback> callbacks_;  // guarded by mutex_: by token
  std::map<WfpHandle, std::uint64_t> tokens_;                  // guarded by mutex_: by engine handle
  std::deque<Notification> queue_;                             // guarded by mutex_
  std::uint64_t received_ = 0;                                 // guarded by mutex_
  std::uint64_t finished_ = 0;                                 // guarded by mutex_
  std::uint64_t delivering_ = 0;                               // guarded by mutex_: a token, 0 none
  std::thread reader_thread_;
  std::thread delivery_thread_;
};

FilteringEngineClient::FilteringEngineClient(std::string socketPath) : socketPath_(std::move(socketPath)) {}

FilteringEngineClient::~FilteringEngineClient() {
  std::map<WfpHandle, std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    open.swap(sessions_);
  }
  for (auto& [handle, connection] : open) connection->Close();
}

FilteringEngineClient* FilteringEngineClient::FromEnvironment() {
  // Never destroyed: sessions may be in use until the process ends.
  static FilteringEngineClient* const client = new FilteringEngineClient();
  return hp::HostSocketPathFromEnvironment().empty() ? nullptr : client;
}

std::string FilteringEngineClient::SocketPath() const {
  return socketPath_.empty() ? hp::HostSocketPathFromEnvironment() : socketPath_;
}

std::shared_ptr<FilteringEngineClient::Connection> FilteringEngineClient::Find(WfpHandle session) const {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(session);
  return it == sessions_.end() ? nullptr : it->second;
}

std::uint32_t FilteringEngineClient::ServiceState() const {
  Win32Error error = ERROR_SUCCESS;
  const int socket = hp::ConnectUnixSocket(SocketPath(), error);  // -1 also without a path
  if (socket < 0) return FWPM_SERVICE_STOPPED;
  hp::FrameReader reader;
  json reply;
  std::optional<std::uint32_t> state;
  if (hp::WriteFrame(socket, {{"op", "bfeState"}, {"id", 1}}) && hp::ReadFrame(socket, reader, reply) &&
      hp::ReadUint32(reply, "error") == 0u)
    state = hp::ReadUint32(reply, "state");
  hp::CloseSocket(socket);
  return state.value_or(FWPM_SERVICE_STOPPED);
}

HRESULT FilteringEngineClient::OpenSession(const WfpSessionOptions& options, WfpHandle& session) {
  Win32Error error = ERROR_SUCCESS;
  const int socket = hp::ConnectUnixSocket(SocketPath(), error);  // -1 also without a path
  if (socket < 0) return kUnavailable;
  hp::FrameReader reader;
  json reply;
  if (!hp::WriteFrame(socket, {{"op", "openEngine"}, {"id", 1}, {"session", wire::ToJson(options)}}) ||
      !hp::ReadFrame(socket, reader, reply)) {
    hp::CloseSocket(socket);
    return kCallFailed;
  }
  HRESULT result = engine_frames::ReplyResult(reply);
  // A machine without an engine answers that nothing serves the call.
  if (result == HresultFromWin32(ERROR_SERVICE_NOT_ACTIVE)) result = kUnavailable;
  if (Failed(result)) {
    hp::CloseSocket(socket);
    return result;
  }
  auto connection = std::make_shared<Connection>(socket, std::move(reader));
  connection->Start();
  std::lock_guard lock(mutex_);
  session = nextSession_++;
  sessions_.emplace(session, std::move(connection));
  return S_OK;
}

HRESULT FilteringEngineClient::CloseSession(WfpHandle session) {
  std::shared_ptr<Connection> connection;
  {
    std::lock_guard lock(mutex_);
    const auto it = sessions_.find(session);
    if (it == sessions_.end()) return kEngineInvalidHandle;
    connection = std::move(it->second);
    sessions_.erase(it);
  }
  return connection->Close();
}

namespace {

// A call on the session's connection, ERROR_INVALID_HANDLE for an unknown session.
template <typename Connection>
HRESULT On(const std::shared_ptr<Connection>& connection, json request, json* reply = nullptr) {
  if (!connection) return kEngineInvalidHandle;
  json ignored;
  return connection->Call(std::move(request), reply ? *reply : ignored);
}

// The object of a successful get's reply.
template <typename T, typename Reader>
HRESULT ReadObject(HRESULT result, const json& reply, Reader read, T& out) {
  if (Failed(result)) return result;
  const auto object = reply.contains("object") ? read(reply.at("object")) : std::nullopt;
  if (!object) return kCallFailed;
  out = *object;
  return result;
}

}  // namespace

HRESULT FilteringEngineClient::BeginTransaction(WfpHandle session) {
  return On(Find(session), {{"op", "beginTransaction"}});
}

HRESULT FilteringEngineClient::CommitTransaction(WfpHandle session) {
  return On(Find(session), {{"op", "commitTransaction"}});
}

HRESULT FilteringEngineClient::AbortTransaction(WfpHandle session) {
  return On(Find(session), {{"op", "abortTransaction"}});
}

HRESULT FilteringEngineClient::AddProvider(WfpHandle session, const WfpProvider& provider) {
  return On(Find(session), {{"op", "addProvider"}, {"object", wire::ToJson(provider)}});
}

HRESULT FilteringEngineClient::DeleteProviderByKey(WfpHandle session, const Guid& key) {
  return On(Find(session), {{"op", "deleteProvider"}, {"key", GuidToText(key)}});
}

HRESULT FilteringEngineClient::GetProviderByKey(WfpHandle session, const Guid& key, WfpProvider& out) {
  json reply;
  const HRESULT result = On(Find(session), {{"op", "getProvider"}, {"key", GuidToText(key)}}, &reply);
  return ReadObject(result, reply, wire::ProviderFromJson, out);
}

HRESULT FilteringEngineClient::AddSublayer(WfpHandle session, const WfpSublayer& sublayer) {
  return On(Find(session), {{"op", "addSublayer"}, {"object", wire::ToJson(sublayer)}});
}

HRESULT FilteringEngineClient::DeleteSublayerByKey(WfpHandle session, const Guid& key) {
  return On(Find(session), {{"op", "deleteSublayer"}, {"key", GuidToText(key)}});
}

HRESULT FilteringEngineClient::GetSublayerByKey(WfpHandle session, const Guid& key, WfpSublayer& out) {
  json reply;
  const HRESULT result = On(Find(session), {{"op", "getSublayer"}, {"key", GuidToText(key)}}, &reply);
  return ReadObject(result, reply, wire::SublayerFromJson, out);
}

HRESULT FilteringEngineClient::AddCallout(WfpHandle session, const WfpCallout& callout, std::uint32_t* id) {
  json reply;
  const HRESULT result = On(Find(session), {{"op", "addCallout"}, {"object", wire::ToJson(callout)}}, &reply);
  if (Succeeded(result) && id != nullptr) *id = hp::ReadUint32(reply, "calloutId").value_or(0);
  return result;
}

HRESULT FilteringEngineClient::DeleteCalloutById(WfpHandle session, std::uint32_t id) {
  return On(Find(session), {{"op", "deleteCalloutById"}, {"calloutId", id}});
}

HRESULT FilteringEngineClient::DeleteCalloutByKey(WfpHandle session, const Guid& key) {
  return On(Find(session), {{"op", "deleteCalloutByKey"}, {"key", GuidToText(key)}});
}

HRESULT FilteringEngineClient::GetCalloutByKey(WfpHandle session, const Guid& key, WfpCallout& out) {
  json reply;
  const HRESULT result = On(Find(session), {{"op", "getCallout"}, {"key", GuidToText(key)}}, &reply);
  return ReadObject(result, reply, wire::CalloutFromJson, out);
}

HRESULT FilteringEngineClient::AddFilter(WfpHandle session, const WfpFilter& filter, std::uint64_t* id) {
  json reply;
  const HRESULT result = On(Find(session), {{"op", "addFilter"}, {"object", wire::ToJson(filter)}}, &reply);
  if (Succeeded(result) && id != nullptr) *id = hp::ReadUint64(reply, "filterId").value_or(0);
  return result;
}

HRESULT FilteringEngineClient::DeleteFilterById(WfpHandle session, std::uint64_t id) {
  return On(Find(session), {{"op", "deleteFilterById"}, {"filterId", id}});
}

HRESULT FilteringEngineClient::DeleteFilterByKey(WfpHandle session, const Guid& key) {
  return On(Find(session), {{"op", "deleteFilterByKey"}, {"key", GuidToText(key)}});
}

HRESULT FilteringEngineClient::GetFilterById(WfpHandle session, std::uint64_t id, WfpFilter& out) {
  json reply;
  const HRESULT result = On(Find(session), {{"op", "getFilterById"}, {"filterId", id}}, &reply);
  return ReadObject(result, reply, wire::FilterFromJson, out);
}

HRESULT FilteringEngineClient::GetFilterByKey(WfpHandle session, const Guid& key, WfpFilter& out) {
  json reply;
  const HRESULT result = On(Find(session), {{"op", "getFilterByKey"}, {"key", GuidToText(key)}}, &reply);
  return ReadObject(result, reply, wire::FilterFromJson, out);
}

namespace {

// An enumeration handle from the reply of a create.
HRESULT ReadHandle(HRESULT result, const json& reply, WfpHandle& handle) {
  if (Failed(result)) return result;
  const auto value = hp::ReadUint64(reply, "handle");
  if (!value) return kCallFailed;
  handle = *value;
  return result;
}

// One Enum call: the machine may split the engine's batch over several
// replies to keep frames small; they are joined here.
template <typename T, typename Connection, typename Reader>
HRESULT Enumerate(const std::shared_ptr<Connection>& connection, const char* op, WfpHandle enumHandle,
                  std::uint32_t count, Reader read, std::vector<T>& out) {
  out.clear();
  for (;;) {
    json reply;
    const HRESULT result = On(connection, {{"op", op}, {"handle", enumHandle}, {"count", count - out.size()}}, &reply);
    if (Failed(result)) return result;
    auto page = engine_frames::ReadEnumerationPage<T>(reply, read);
    if (!page) return kCallFailed;
    const bool more = page->partial && !page->items.empty();
    std::move(page->items.begin(), page->items.end(), std::back_inserter(out));
    if (!more || out.size() >= count) return result;
  }
}

}  // namespace

HRESULT FilteringEngineClient::CreateFilterEnum(WfpHandle session, const WfpFilterEnumTemplate* filter,
                                                WfpHandle& enumHandle) {
  json request = {{"op", "createFilterEnum"}};
  if (filter != nullptr) request["template"] = wire::ToJson(*filter);
  json reply;
  return ReadHandle(On(Find(session), std::move(request), &reply), reply, enumHandle);
}

HRESULT FilteringEngineClient::EnumFilters(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                                           std::vector<WfpFilter>& out) {
  return Enumerate(Find(session), "enumFilters", enumHandle, count, wire::FilterFromJson, out);
}

HRESULT FilteringEngineClient::DestroyFilterEnum(WfpHandle session, WfpHandle enumHandle) {
  return On(Find(session), {{"op", "destroyFilterEnum"}, {"handle", enumHandle}});
}

HRESULT FilteringEngineClient::CreateCalloutEnum(WfpHandle session, const WfpCalloutEnumTemplate* filter,
                                                 WfpHandle& enumHandle) {
  json request = {{"op", "createCalloutEnum"}};
  if (filter != nullptr) request["template"] = wire::ToJson(*filter);
  json reply;
  return ReadHandle(On(Find(session), std::move(request), &reply), reply, enumHandle);
}

HRESULT FilteringEngineClient::EnumCallouts(WfpHandle session, WfpHandle enumHandle, std::uint32_t count,
                                            std::vector<WfpCallout>& out) {
  return Enumerate(Find(session), "enumCallouts", enumHandle, count, wire::CalloutFromJson, out);
}

HRESULT FilteringEngineClient::DestroyCalloutEnum(WfpHandle session, WfpHandle enumHandle) {
  return On(Find(session), {{"op", "destroyCalloutEnum"}, {"handle", enumHandle}});
}

HRESULT FilteringEngineClient::SubscribeFilterChanges(WfpHandle session, const WfpFilterSubscriptionTemplate* filter,
                                                      std::uint32_t flags, WfpFilterChangeCallback callback,
                                                      WfpHandle& subscription) {
  const auto connection = Find(session);
  if (!connection) return kEngineInvalidHandle;
  json request = {{"op", "subscribeFilterChanges"}, {"flags", flags}};
  if (filter != nullptr) request["template"] = wire::ToJson(*filter);
  return connection->Subscribe(std::move(request), std::move(callback), subscription);
}

HRESULT FilteringEngineClient::UnsubscribeFilterChanges(WfpHandle session, WfpHandle subscription) {
  const auto connection = Find(session);
  return connection ? connection->Unsubscribe(subscription) : kEngineInvalidHandle;
}

void FilteringEngineClient::WaitForChangeDelivery() {
  std::vector<std::shared_ptr<Connection>> open;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [handle, connection] : sessions_) open.push_back(connection);
  }
  for (const auto& connection : open) connection->WaitForDelivery();
}

}  // namespace quill::platform
