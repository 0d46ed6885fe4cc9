#include "platform/lan_http.h"

#include <gtest/gtest.h>

#include <optional>
#include <string_view>

namespace quill::platform {
namespace {

struct HeadCase {
  std::string_view head;
  std::optional<std::uint32_t> status;  // nothing: the head is refused
  std::optional<std::uint64_t> length = std::nullopt;
  bool chunked = false;
};

TEST(LanHttpResponseHeadTest, ReadsTheStatusAndTheBodysFraming) {
  const HeadCase cases[] = {
      {"HTTP/1.1 200 OK\r\nContent-Length: 42", 200, 42},
      {"HTTP/1.0 404 Not Found", 404},
      {"HTTP/1.1 200 OK\r\ncontent-length:\t7 \r\nServer: x", 200, 7},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip, Chunked", 200, std::nullopt, true},
      {"HTTP/1.1 200 OK\r\nno colon here\r\nContent-Length: 0", 200, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 12x", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: -1", std::nullopt},
      {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999", std::nullopt},
      {"HTTP/1.1 099 Low", std::nullopt},
      {"HTTP/1.1 2x0 OK", std::nullopt},
      {"HTTP/2 200 OK", std::nullopt},
      {"ICY 200 OK", std::nullopt},
      {"", std::nullopt},
  };
  for (const HeadCase& c : cases) {
    SCOPED_TRACE(c.head);
    const auto head = ParseLanHttpResponseHead(c.head);
    ASSERT_EQ(head.has_value(), c.status.has_value());
    if (!head) continue;
    EXPECT_EQ(head->status, *c.status);
    EXPECT_EQ(head->contentLength, c.length);
    EXPECT_EQ(head->chunked, c.chunked);
  }
}

}  // namespace
}  // namespace quill::platform
