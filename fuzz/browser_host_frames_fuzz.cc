// The browser host's native-message reader over arbitrary standard input.
// The first byte picks how many bytes each read call returns (1..256); the
// rest is the input. Every message read must be 1..1 MiB, the reads must
// never consume more than the input, and a written frame must read back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "browserhost/frames.h"
#include "fuzz_check.h"

namespace {

using quill::fuzz::Check;
namespace bh = quill::browserhost;

class BytesStream final : public bh::ByteStream {
 public:
  BytesStream(std::string_view input, std::size_t chunk) : input_(input), chunk_(chunk) {}
  bool Read(void* buffer, std::uint32_t length, std::uint32_t& got) override {
    Check(length <= bh::kMaxCallBytes);
    got = static_cast<std::uint32_t>(std::min({static_cast<std::size_t>(length), chunk_, input_.size() - at_}));
    std::memcpy(buffer, input_.data() + at_, got);
    at_ += got;
    return true;
  }
  bool Write(const void* buffer, std::uint32_t length, std::uint32_t& wrote) override {
    Check(length <= bh::kMaxCallBytes);
    written.append(static_cast<const char*>(buffer), length);
    wrote = length;
    return true;
  }
  std::size_t Consumed() const { return at_; }
  std::string written;

 private:
  std::string_view input_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t chunk = static_cast<std::size_t>(data[0]) + 1;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  BytesStream stream(input, chunk);
  bh::HostLog closedLog;
  std::size_t total = 0;
  while (std::optional<std::string> message = bh::ReadNativeMessage(stream, closedLog)) {
    Check(!message->empty() && message->size() <= bh::kMaxFrameBytes);
    total += message->size() + 4;
    Check(total <= input.size());
    BytesStream echo({}, 1);
    Check(bh::WriteLengthPrefixed(echo, *message));
    BytesStream back(echo.written, chunk);
    Check(bh::ReadPipeReply(back) == *message);
  }
  Check(stream.Consumed() <= input.size());
  return 0;
}
