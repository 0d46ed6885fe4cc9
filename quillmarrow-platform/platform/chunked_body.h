// The decoder of an HTTP/1.1 chunked body (RFC 9112 section 7.1): raw bytes
// in, as they arrive, the body's data out. Extensions and trailers are
// skipped. A size or a line longer than the decoder keeps, or any other
// malformed byte, is an error and stays one. One thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quill::platform {

class ChunkedBody {
 public:
  enum class Result { More, Done, Malformed };

  // Decodes `raw`, appending the data to `out`. Done once the last chunk and
  // the trailers have ended; bytes after that are ignored.
  Result Feed(std::string_view raw, std::string& out);

 private:
  enum class Stage { Size, Extension, SizeEnd, Data, DataEnd, DataEndLf, Trailer, TrailerLine, Finished, Broken };

  Result Step(char c);

  Stage stage_ = Stage::Size;
  std::uint64_t remaining_ = 0;
  int digits_ = 0;
  std::size_t lineLength_ = 0;
};

}  // namespace quill::platform
