// The engine's side of one filtering-engine session carried over a
// connection (platform/host_protocol.md, "Filtering engine sessions"): it
// opens the session, answers each request frame with the engine's result and
// sends the change notifications of the session's subscriptions. The
// connection's owner (quillhost) does the socket I/O; this class only turns
// frames into engine calls and back.
//
// One thread calls Open, Handle and Close (the connection's reader); the
// change notifications are written from the engine's thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/filtering_engine_api.h"

namespace quill::platform {

class FilteringEngineSessionServer {
 public:
  // `write` sends one frame to the client; it may be called from any thread,
  // also after this object is gone, and must then fail quietly. `engine`
  // must outlive this object.
  FilteringEngineSessionServer(FilteringEngineApi& engine, std::function<bool(const nlohmann::json&)> write);
  // Closes the session if it is still open: its dynamic objects vanish.
  ~FilteringEngineSessionServer();
  FilteringEngineSessionServer(const FilteringEngineSessionServer&) = delete;
  FilteringEngineSessionServer& operator=(const FilteringEngineSessionServer&) = delete;

  // The reply to the connection's first request, openEngine. Open() tells
  // whether a session is open after it; when not, the connection ends.
  nlohmann::json Open(const nlohmann::json& request);
  bool IsOpen() const { return session_ != 0; }

  // The reply to one request of the open session (`id` copied from the
  // request). A request with missing or mistyped fields gets error 87, an
  // unknown op error 1. After closeEngine IsOpen() is false and the
  // connection ends.
  nlohmann::json Handle(const nlohmann::json& request);

  // The connection is gone: closes the session.
  void Close();

 private:
  // Filters or callouts an enumeration produced that did not fit into the
  // last reply; the next request of that enumeration takes them first.
  using Leftover = std::deque<nlohmann::json>;

  using Handler = nlohmann::json (*)(FilteringEngineSessionServer&, const nlohmann::json&);
  static std::map<std::string, Handler, std::less<>> HandlerTable();

  template <typename T, typename Fetch>
  nlohmann::json NextBatch(const nlohmann::json& request, std::map<WfpHandle, Leftover>& leftovers, Fetch fetch);

  FilteringEngineApi& engine_;
  const std::function<bool(const nlohmann::json&)> write_;
  WfpHandle session_ = 0;
  std::map<WfpHandle, Leftover> filterLeftovers_;
  std::map<WfpHandle, Leftover> calloutLeftovers_;
};

}  // namespace quill::platform
