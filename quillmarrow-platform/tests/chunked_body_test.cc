#include "platform/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace quill::platform {
namespace {

using Result = ChunkedBody::Result;

// The body fed one byte at a time and all at once: the same data and end.
std::pair<Result, std::string> decode(const std::string& raw, bool bytewise) {
  ChunkedBody body;
  std::string out;
  Result result = Result::More;
  if (!bytewise) return {body.Feed(raw, out), out};
  for (const char c : raw) {
    result = body.Feed(std::string(1, c), out);
    if (result != Result::More) break;
  }
  return {result, out};
}

TEST(ChunkedBody, DecodesWhatArrivesInAnyCutAndRefusesDamage) {
  const struct {
    const char* name;
    std::string raw;
    Result result;
    std::string data;
  } rows[] = {
      {"two chunks", "5\r\nhello\r\n6;x=y\r\n world\r\n0\r\n\r\n", Result::Done, "hello world"},
      {"trailers", "3\r\nabc\r\n0\r\nX-A: 1\r\nX-B: 2\r\n\r\n", Result::Done, "abc"},
      {"upper-case size", "A\r\n0123456789\r\n0\r\n\r\n", Result::Done, "0123456789"},
      {"not finished", "5\r\nhel", Result::More, "hel"},
      {"no size", "\r\nhello\r\n", Result::Malformed, ""},
      {"not hex", "g\r\n", Result::Malformed, ""},
      {"sixteen digits", "1000000000000000\r\n", Result::Malformed, ""},
      {"data not ended by CR LF", "2\r\nabXY", Result::Malformed, "ab"},
      {"bare LF after the size", "2\nab", Result::Malformed, ""},
      {"an extension without end", "1;" + std::string(9000, 'e'), Result::Malformed, ""},
      {"a trailer without end", "0\r\n" + std::string(9000, 't'), Result::Malformed, ""},
  };
  for (const auto& row : rows) {
    for (const bool bytewise : {false, true}) {
      const auto [result, data] = decode(row.raw, bytewise);
      EXPECT_EQ(result, row.result) << row.name << (bytewise ? " bytewise" : "");
      EXPECT_EQ(data, row.data) << row.name << (bytewise ? " bytewise" : "");
    }
  }
  ChunkedBody broken;
  std::string out;
  EXPECT_EQ(broken.Feed("x", out), Result::Malformed);
  EXPECT_EQ(broken.Feed("1\r\na\r\n0\r\n\r\n", out), Result::Malformed) << "damage stays";
}

}  // namespace
}  // namespace quill::platform
