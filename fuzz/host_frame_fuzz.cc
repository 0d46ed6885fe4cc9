// quillhost's socket frames: any byte stream, cut anywhere, gives frames,
// NeedMore or a sticky Bad, never a crash or an oversized allocation.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/host_protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quill::platform::host_protocol::FrameReader;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  FrameReader reader;
  nlohmann::json message;
  // The first byte chooses the piece size, so splits are fuzzed too.
  const std::size_t piece = size > 0 ? 1 + data[0] % 64 : 1;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    reader.Append(bytes.substr(at, piece));
    for (;;) {
      const auto result = reader.Next(message);
      if (result != FrameReader::Result::Frame) break;
      (void)quill::platform::host_protocol::StatusFromJson(message.value("status", nlohmann::json()));
      (void)quill::platform::host_protocol::ReadName(message, "name");
    }
  }
  return 0;
}
