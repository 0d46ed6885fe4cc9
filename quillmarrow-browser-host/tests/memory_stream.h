// A byte stream over memory for the host's tests: reads hand out the input
// (at most `chunk` bytes a call), writes collect the output; every call's
// length is recorded.
#pragma once

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "browserhost/byte_stream.h"

namespace quill::browserhost::testing {

class MemoryStream final : public ByteStream {
 public:
  explicit MemoryStream(std::string input = {}, std::uint32_t chunk = 1u << 30)
      : input_(std::move(input)), chunk_(chunk) {}
  bool Read(void* buffer, std::uint32_t length, std::uint32_t& got) override {
    calls.push_back(length);
    got = static_cast<std::uint32_t>(std::min<std::size_t>({length, chunk_, input_.size() - at_}));
    std::memcpy(buffer, input_.data() + at_, got);
    at_ += got;
    return true;
  }
  bool Write(const void* buffer, std::uint32_t length, std::uint32_t& wrote) override {
    calls.push_back(length);
    if (failWrites) return false;
    output.append(static_cast<const char*>(buffer), length);
    wrote = length;
    return true;
  }
  std::string output;
  std::vector<std::uint32_t> calls;
  bool failWrites = false;

 private:
  std::string input_;
  std::size_t at_ = 0;
  std::size_t chunk_;
};

// The 4-byte little-endian length alone.
inline std::string Header(std::uint32_t n) {
  return std::string{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8 & 0xFF), static_cast<char>(n >> 16 & 0xFF),
                     static_cast<char>(n >> 24)};
}

inline std::string Frame(const std::string& payload) {
  return Header(static_cast<std::uint32_t>(payload.size())) + payload;
}

}  // namespace quill::browserhost::testing
