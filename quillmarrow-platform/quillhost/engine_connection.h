// A filtering-engine connection of quillhost's socket (host_protocol.md,
// "Filtering engine sessions"): the connection that sent openEngine is one
// session on the machine's engine until the client closes it or the
// connection ends, which closes the session (a dynamic session's objects
// vanish with it).
#pragma once

#include <functional>

#include <nlohmann/json.hpp>

#include "platform/filtering_engine_api.h"
#include "platform/host_protocol.h"

namespace quill::host {

// Answers the openEngine request `open` and, when the session opened,
// serves its requests until the client closes it, the connection ends or the
// peer breaks the protocol; then closes the session. `write` sends one frame
// and may be called from any thread, also after this returns (it must then
// fail quietly).
void ServeEngineConnection(int socket, platform::host_protocol::FrameReader& reader, const nlohmann::json& open,
                           platform::FilteringEngineApi& engine,
                           const std::function<bool(const nlohmann::json&)>& write);

}  // namespace quill::host
