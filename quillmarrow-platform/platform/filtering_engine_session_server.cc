#include "platform/filtering_engine_session_server.h"

#include "platform/host_request.h"
#include "platform/wfp_wire.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;
namespace wire = wfp_wire;

// An enumeration reply stops adding items at this much JSON text, well
// inside the frame limit; the client asks again for the rest.
constexpr std::size_t kEnumReplyBudget = 512u << 10;

using hp::BadRequest;
using hp::Need;

// The request's id as the reply carries it: null when it has none.
json IdOf(const json& request) {
  const auto id = hp::IdOf(request);
  return id ? json(*id) : json();
}

json Result(HRESULT result) { return {{"error", 0}, {"result", static_cast<std::uint32_t>(result)}}; }

Guid KeyOf(const json& request) { return Need(wire::ReadGuid(request, "key")); }
WfpHandle HandleOf(const json& request) { return hp::NeedUint64(request, "handle"); }

// The request's "object" through its reader.
template <typename Reader>
auto ObjectOf(const json& request, Reader read) {
  return Need(read(hp::NeedField(request, "object")));
}

// A get's reply: the result and, on success, the object.
template <typename T>
json Got(HRESULT result, const T& out) {
  json reply = Result(result);
  if (Succeeded(result)) reply["object"] = wire::ToJson(out);
  return reply;
}

// The optional "template" field through its reader.
template <typename Reader>
auto OptionalTemplate(const json& request, Reader read) -> decltype(read(request)) {
  const auto it = request.find("template");
  if (it == request.end()) return std::nullopt;
  auto value = read(*it);
  if (!value) throw BadRequest{};
  return value;
}

}  // namespace

FilteringEngineSessionServer::FilteringEngineSessionServer(FilteringEngineApi& engine,
                                                           std::function<bool(const json&)> write)
    : engine_(engine), write_(std::move(write)) {}

FilteringEngineSessionServer::~FilteringEngineSessionServer() { Close(); }

json FilteringEngineSessionServer::Open(const json& request) {
  json reply = hp::AnswerOrRefuse(
      [&] {
        const auto options = Need(wire::SessionOptionsFromJson(hp::NeedField(request, "session")));
        if (session_ != 0) throw BadRequest{};
        WfpHandle session = 0;
        const HRESULT result = engine_.OpenSession(options, session);
        if (Succeeded(result)) session_ = session;
        return Result(result);
      },
      [] { return json{{"error", ERROR_INVALID_PARAMETER}}; });
  reply["id"] = IdOf(request);
  return reply;
}

void FilteringEngineSessionServer::Close() {
  if (session_ == 0) return;
  engine_.CloseSession(session_);
  session_ = 0;
  filterLeftovers_.clear();
  calloutLeftovers_.clear();
}

json FilteringEngineSessionServer::Handle(const json& request) {
  static const std::map<std::string, Handler, std::less<>> table = HandlerTable();
  json reply = session_ == 0 ? json{{"error", ERROR_INVALID_HANDLE}}  // no session on this connection
                             : hp::AnswerRequest(table, request, [&](Handler handler) { return handler(*this, request); });
  reply["id"] = IdOf(request);
  return reply;
}

// The engine's batch goes out as far as it fits; the rest waits in
// `leftovers` for the client's next request, which asks for exactly that
// many and is answered from them alone.
template <typename T, typename Fetch>
json FilteringEngineSessionServer::NextBatch(const json& request, std::map<WfpHandle, Leftover>& leftovers,
                                             Fetch fetch) {
  const WfpHandle e = HandleOf(request);
  const std::uint32_t count = hp::NeedUint32(request, "count");
  Leftover& leftover = leftovers[e];
  if (leftover.empty()) {
    std::vector<T> items;
    const HRESULT result = fetch(e, count, items);
    if (Failed(result)) {
      leftovers.erase(e);
      return Result(result);
    }
    for (const T& item : items) leftover.push_back(wire::ToJson(item));
  }
  json list = json::array();
  std::size_t size = 0;
  while (!leftover.empty() && list.size() < count) {
    const std::size_t itemSize = leftover.front().dump().size();
    if (!list.empty() && size + itemSize > kEnumReplyBudget) break;
    size += itemSize;
    list.push_back(std::move(leftover.front()));
    leftover.pop_front();
  }
  json reply = Result(S_OK);
  reply["items"] = std::move(list);
  reply["partial"] = !leftover.empty();
  if (leftover.empty()) leftovers.erase(e);
  return reply;
}

std::map<std::string, FilteringEngineSessionServer::Handler, std::less<>> FilteringEngineSessionServer::HandlerTable() {
  using S = FilteringEngineSessionServer;
  return {
      {"closeEngine",
       [](S& s, const json&) {
         const HRESULT result = s.engine_.CloseSession(s.session_);
         s.session_ = 0;
         return Result(result);
       }},
      {"beginTransaction", [](S& s, const json&) { return Result(s.engine_.BeginTransaction(s.session_)); }},
      {"commitTransaction", [](S& s, const json&) { return Result(s.engine_.CommitTransaction(s.session_)); }},
      {"abortTransaction", [](S& s, const json&) { return Result(s.engine_.AbortTransaction(s.session_)); }},
      {"addProvider",
       [](S& s, const json& m) {
         return Result(s.engine_.AddProvider(s.session_, ObjectOf(m, wire::ProviderFromJson)));
       }},
      {"deleteProvider",
       [](S& s, const json& m) { return Result(s.engine_.DeleteProviderByKey(s.session_, KeyOf(m))); }},
      {"getProvider",
       [](S& s, const json& m) {
         WfpProvider out;
         return Got(s.engine_.GetProviderByKey(s.session_, KeyOf(m), out), out);
       }},
      {"addSublayer",
       [](S& s, const json& m) {
         return Result(s.engine_.AddSublayer(s.session_, ObjectOf(m, wire::SublayerFromJson)));
       }},
      {"deleteSublayer",
       [](S& s, const json& m) { return Result(s.engine_.DeleteSublayerByKey(s.session_, KeyOf(m))); }},
      {"getSublayer",
       [](S& s, const json& m) {
         WfpSublayer out;
         return Got(s.engine_.GetSublayerByKey(s.session_, KeyOf(m), out), out);
       }},
      {"addCallout",
       [](S& s, const json& m) {
         std::uint32_t id = 0;
         json reply = Result(s.engine_.AddCallout(s.session_, ObjectOf(m, wire::CalloutFromJson), &id));
         reply["calloutId"] = id;
         return reply;
       }},
      {"deleteCalloutById",
       [](S& s, const json& m) {
         return Result(s.engine_.DeleteCalloutById(s.session_, hp::NeedUint32(m, "calloutId")));
       }},
      {"deleteCalloutByKey",
       [](S& s, const json& m) { return Result(s.engine_.DeleteCalloutByKey(s.session_, KeyOf(m))); }},
      {"getCallout",
       [](S& s, const json& m) {
         WfpCallout out;
         return Got(s.engine_.GetCalloutByKey(s.session_, KeyOf(m), out), out);
       }},
      {"addFilter",
       [](S& s, const json& m) {
         std::uint64_t id = 0;
         json reply = Result(s.engine_.AddFilter(s.session_, ObjectOf(m, wire::FilterFromJson), &id));
         reply["filterId"] = id;
         return reply;
       }},
      {"deleteFilterById",
       [](S& s, const json& m) {
         return Result(s.engine_.DeleteFilterById(s.session_, hp::NeedUint64(m, "filterId")));
       }},
      {"deleteFilterByKey",
       [](S& s, const json& m) { return Result(s.engine_.DeleteFilterByKey(s.session_, KeyOf(m))); }},
      {"getFilterById",
       [](S& s, const json& m) {
         WfpFilter out;
         return Got(s.engine_.GetFilterById(s.session_, hp::NeedUint64(m, "filterId"), out), out);
       }},
      {"getFilterByKey",
       [](S& s, const json& m) {
         WfpFilter out;
         return Got(s.engine_.GetFilterByKey(s.session_, KeyOf(m), out), out);
       }},
      {"createFilterEnum",
       [](S& s, const json& m) {
         const auto t = OptionalTemplate(m, wire::FilterEnumTemplateFromJson);
         WfpHandle e = 0;
         json reply = Result(s.engine_.CreateFilterEnum(s.session_, t ? &*t : nullptr, e));
         reply["handle"] = e;
         return reply;
       }},
      {"enumFilters",
       [](S& s, const json& m) {
         return s.NextBatch<WfpFilter>(m, s.filterLeftovers_, [&](WfpHandle e, std::uint32_t count, auto& items) {
           return s.engine_.EnumFilters(s.session_, e, count, items);
         });
       }},
      {"destroyFilterEnum",
       [](S& s, const json& m) {
         s.filterLeftovers_.erase(HandleOf(m));
         return Result(s.engine_.DestroyFilterEnum(s.session_, HandleOf(m)));
       }},
      {"createCalloutEnum",
       [](S& s, const json& m) {
         const auto t = OptionalTemplate(m, wire::CalloutEnumTemplateFromJson);
         WfpHandle e = 0;
         json reply = Result(s.engine_.CreateCalloutEnum(s.session_, t ? &*t : nullptr, e));
         reply["handle"] = e;
         return reply;
       }},
      {"enumCallouts",
       [](S& s, const json& m) {
         return s.NextBatch<WfpCallout>(m, s.calloutLeftovers_, [&](WfpHandle e, std::uint32_t count, auto& items) {
           return s.engine_.EnumCallouts(s.session_, e, count, items);
         });
       }},
      {"destroyCalloutEnum",
       [](S& s, const json& m) {
         s.calloutLeftovers_.erase(HandleOf(m));
         return Result(s.engine_.DestroyCalloutEnum(s.session_, HandleOf(m)));
       }},
      {"subscribeFilterChanges",
       [](S& s, const json& m) {
         const auto t = OptionalTemplate(m, wire::SubscriptionTemplateFromJson);
         const std::uint32_t flags = hp::NeedUint32(m, "flags");
         // The client's own number for the subscription: its notifications
         // may arrive before the reply that tells it the engine's handle.
         const std::uint64_t token = hp::NeedUint64(m, "token");
         WfpHandle subscription = 0;
         json reply = Result(s.engine_.SubscribeFilterChanges(
             s.session_, t ? &*t : nullptr, flags,
             [write = s.write_, token](const WfpFilterChange& change) {
               write({{"op", "filterChange"}, {"token", token}, {"change", wire::ToJson(change)}});
             },
             subscription));
         reply["handle"] = subscription;
         return reply;
       }},
      {"unsubscribeFilterChanges",
       [](S& s, const json& m) { return Result(s.engine_.UnsubscribeFilterChanges(s.session_, HandleOf(m))); }},
      {"waitForChangeDelivery",
       [](S& s, const json&) {
         s.engine_.WaitForChangeDelivery();
         return Result(S_OK);
       }},
  };
}

}  // namespace quill::platform
