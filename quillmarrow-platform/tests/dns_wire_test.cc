// DNS messages from a hostile server: the name reader's bounds (pointers
// only backwards, 255-byte names, 63-byte labels, the end of the message)
// and its escapes, the reply reader, and the query writer's refusals.
#include <gtest/gtest.h>

#include "platform/dns_wire.h"

namespace quill::platform {
namespace {

std::optional<std::string> NameAt(const std::vector<std::uint8_t>& message, std::size_t offset) {
  return ReadDnsName(message, offset);
}

TEST(DnsWireTest, NameReaderCases) {
  struct Case {
    const char* label;
    std::vector<std::uint8_t> message;
    std::size_t offset;
    std::optional<std::string> name;
  };
  std::vector<std::uint8_t> longName;
  for (int i = 0; i < 5; ++i) {
    longName.push_back(50);
    longName.insert(longName.end(), 50, 'a');
  }
  longName.push_back(0);
  const Case cases[] = {
      {"plain", {1, 'a', 2, 'b', 'c', 0}, 0, "a.bc"},
      {"root", {0}, 0, ""},
      {"pointer back", {1, 'x', 0, 1, 'y', 0xC0, 0}, 3, "y.x"},
      {"pointer to itself", {0xC0, 0}, 0, std::nullopt},
      {"pointer forward", {0xC0, 2, 1, 'a', 0}, 0, std::nullopt},
      {"loop of two pointers", {1, 'a', 0xC0, 4, 0xC0, 0}, 4, std::nullopt},
      {"cut inside a label", {3, 'a', 'b'}, 0, std::nullopt},
      {"cut before the end", {1, 'a'}, 0, std::nullopt},
      {"cut pointer", {0xC0}, 0, std::nullopt},
      {"reserved label type", {0x40, 'a', 0}, 0, std::nullopt},
      {"label above 63", {0x3F + 1, 0}, 0, std::nullopt},
      {"name above 255 bytes", longName, 0, std::nullopt},
      {"bytes outside printable ASCII are escaped", {4, 0xC3, 0x28, 0x07, ' ', 0}, 0, "\\195(\\007\\032"},
      {"dot and backslash inside a label", {3, 'a', '.', '\\', 0}, 0, "a\\.\\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(NameAt(c.message, c.offset), c.name);
  }
}

TEST(DnsWireTest, OffsetMovesPastTheNameWhereItStands) {
  const std::vector<std::uint8_t> message{1, 'x', 0, 1, 'y', 0xC0, 0, 0xAA};
  std::size_t offset = 3;
  ASSERT_TRUE(ReadDnsName(message, offset));
  EXPECT_EQ(offset, 7u);
}

TEST(DnsWireTest, QueryAndReplyRoundTrip) {
  std::vector<std::uint8_t> message = *BuildDnsQuery(0xBEEF, "4.3.2.10.in-addr.arpa.", 12);
  message[2] = 0x81;
  message[3] = 0x80;
  message[7] = 1;
  const std::vector<std::uint8_t> answer{0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 9, 0, 5, 1, 'h', 1, 't', 0};
  message.insert(message.end(), answer.begin(), answer.end());
  const auto reply = ParseDnsReply(message);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->id, 0xBEEF);
  ASSERT_EQ(reply->questionNames.size(), 1u);
  EXPECT_EQ(reply->questionNames[0], "4.3.2.10.in-addr.arpa");
  ASSERT_EQ(reply->answers.size(), 1u);
  EXPECT_EQ(reply->answers[0].ptrName, "h.t");
  EXPECT_EQ(reply->answers[0].ttl, 9u);
  // Every shorter message is refused.
  for (std::size_t length = 0; length < message.size(); ++length) {
    EXPECT_FALSE(ParseDnsReply(std::span(message.data(), length))) << length;
  }
}

TEST(DnsWireTest, ReplyReaderRefusesQueriesAndPtrDataWithTrailingBytes) {
  const std::vector<std::uint8_t> query = *BuildDnsQuery(1, "a.test", 12);
  EXPECT_FALSE(ParseDnsReply(query));
  std::vector<std::uint8_t> message = query;
  message[2] = 0x81;
  message[7] = 1;
  const std::vector<std::uint8_t> answer{0xC0, 12, 0, 12, 0, 1, 0, 0, 0, 9, 0, 3, 1, 'h', 0};
  message.insert(message.end(), answer.begin(), answer.end());
  ASSERT_TRUE(ParseDnsReply(message));
  message[message.size() - 4] = 4;  // data length one beyond the name
  message.push_back(0);
  EXPECT_FALSE(ParseDnsReply(message));
}

TEST(DnsWireTest, QueryWriterRefusesNamesThatCannotBeSent) {
  EXPECT_FALSE(BuildDnsQuery(1, "a..b", 12));
  EXPECT_FALSE(BuildDnsQuery(1, std::string(64, 'a'), 12));
  EXPECT_FALSE(BuildDnsQuery(1, std::string(5 * 51, 'a').replace(50, 1, ".").replace(101, 1, ".").replace(152, 1, ".").replace(203, 1, "."), 12));
  EXPECT_TRUE(BuildDnsQuery(1, std::string(63, 'a') + ".test", 12));
}

}  // namespace
}  // namespace quill::platform
