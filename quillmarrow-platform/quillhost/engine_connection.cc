#include "quillhost/engine_connection.h"

#include "platform/filtering_engine_session_server.h"

namespace quill::host {

namespace hp = platform::host_protocol;

void ServeEngineConnection(int socket, hp::FrameReader& reader, const nlohmann::json& open,
                           platform::FilteringEngineApi& engine,
                           const std::function<bool(const nlohmann::json&)>& write) {
  platform::FilteringEngineSessionServer server(engine, write);
  if (!write(server.Open(open)) || !server.IsOpen()) return;
  nlohmann::json request;
  while (server.IsOpen() && hp::ReadFrame(socket, reader, request)) {
    const auto id = request.find("id");
    if (id == request.end() || !id->is_number_unsigned()) break;  // a peer that breaks the protocol
    if (!write(server.Handle(request))) break;
  }
  server.Close();
}

}  // namespace quill::host
