// The two wires of the host as byte streams with synchronous calls: the
// browser's standard input and output, and a connection to the service's
// browser pipe. Each call moves at most `length` bytes.
#pragma once

#include <cstdint>

#include "platform/named_pipe.h"
#include "platform/standard_handles.h"

namespace quill::browserhost {

class ByteStream {
 public:
  virtual ~ByteStream() = default;
  // ReadFile: false on a failed call; true with `got` 0 at the end.
  virtual bool Read(void* buffer, std::uint32_t length, std::uint32_t& got) = 0;
  // WriteFile: false on a failed call; `wrote` may be less than `length`.
  virtual bool Write(const void* buffer, std::uint32_t length, std::uint32_t& wrote) = 0;
};

class StandardStream final : public ByteStream {
 public:
  explicit StandardStream(platform::StandardHandle handle) : handle_(handle) {}
  bool Read(void* buffer, std::uint32_t length, std::uint32_t& got) override {
    return handle_.Read(buffer, length, &got) == platform::ERROR_SUCCESS;
  }
  bool Write(const void* buffer, std::uint32_t length, std::uint32_t& wrote) override {
    return handle_.Write(buffer, length, &wrote) == platform::ERROR_SUCCESS;
  }

 private:
  platform::StandardHandle handle_;
};

// A client's open of a pipe, used without OVERLAPPED (the call waits).
class PipeStream final : public ByteStream {
 public:
  explicit PipeStream(platform::PipeHandle& pipe) : pipe_(pipe) {}
  bool Read(void* buffer, std::uint32_t length, std::uint32_t& got) override {
    return pipe_.Read(buffer, length, &got, nullptr) == platform::ERROR_SUCCESS;
  }
  bool Write(const void* buffer, std::uint32_t length, std::uint32_t& wrote) override {
    return pipe_.Write(buffer, length, &wrote, nullptr) == platform::ERROR_SUCCESS;
  }

 private:
  platform::PipeHandle& pipe_;
};

}  // namespace quill::browserhost
