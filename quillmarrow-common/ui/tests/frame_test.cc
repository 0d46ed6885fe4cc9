// BuildFrame and BuildFrameHead: the header they write, the parts behind
// it, and their limits.
#include "ui/frame.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "test_bytes.h"

namespace quill::ui {
namespace {

using testing::Hex;

FrameHeader HeaderOf(const std::vector<std::uint8_t>& frame) {
  return ReadFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
}

std::string InvalidArgumentText(const Envelope& envelope, std::size_t rawSize) {
  const std::vector<std::uint8_t> raw(rawSize, 0x5A);
  try {
    BuildFrame(envelope, 1, raw);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "no exception";
}

Envelope EnvelopeWithMessageOf(std::size_t size) {
  Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(EnvelopeKind::Response);
  envelope.message.assign(size, 'x');
  return envelope;
}

TEST(BuildFrame, HeaderThenEnvelopeThenRawPayload) {
  Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(EnvelopeKind::Response);
  envelope.success = true;
  const std::vector<std::uint8_t> raw{0xDE, 0xAD};
  const std::vector<std::uint8_t> frame = BuildFrame(envelope, 0x0102030405060708, raw);
  EXPECT_EQ(Hex(frame), "514c4d46" "0100" "0400" "2000" "0000" "04000000" "02000000" "0807060504030201" "00000000"
                        "08041801" "dead");
  EXPECT_TRUE(IsValidFrameHeader(HeaderOf(frame)));
}

TEST(BuildFrame, FreshEnvelopeGivesTypeZeroAndNoEnvelopeBytes) {
  const std::vector<std::uint8_t> frame = BuildFrame(Envelope{}, 1, {});
  ASSERT_EQ(frame.size(), kFrameHeaderSize);
  EXPECT_EQ(HeaderOf(frame).type, 0);
  EXPECT_EQ(HeaderOf(frame).protobufSize, 0u);
  EXPECT_EQ(HeaderOf(frame).rawPayloadSize, 0u);
}

TEST(BuildFrame, TypeIsTheLow16BitsOfTheKind) {
  Envelope envelope;
  envelope.kind = 0x00030009;
  EXPECT_EQ(HeaderOf(BuildFrame(envelope, 1, {})).type, 9);
}

TEST(BuildFrame, SizesCountTheReplacedText) {
  Envelope envelope;
  envelope.method = "\xFF";
  const std::vector<std::uint8_t> frame = BuildFrame(envelope, 1, {});
  EXPECT_EQ(HeaderOf(frame).protobufSize, 5u);  // tag, length, EF BF BD
  EXPECT_EQ(frame.size(), kFrameHeaderSize + 5);
}

TEST(BuildFrame, RawPayloadAtTheLimitBuilds) {
  const std::vector<std::uint8_t> raw(kMaxRawPayloadBytes, 0x5A);
  const std::vector<std::uint8_t> frame = BuildFrame(EnvelopeWithMessageOf(1), 1, raw);
  EXPECT_EQ(HeaderOf(frame).rawPayloadSize, kMaxRawPayloadBytes);
  EXPECT_EQ(frame.size(), kFrameHeaderSize + HeaderOf(frame).protobufSize + kMaxRawPayloadBytes);
  EXPECT_EQ(frame.back(), 0x5A);
}

TEST(BuildFrame, RawPayloadAboveTheLimitThrows) {
  EXPECT_EQ(InvalidArgumentText(Envelope{}, kMaxRawPayloadBytes + 1), "Raw UI payload exceeds the protocol limit");
}

TEST(BuildFrame, RawPayloadIsCheckedBeforeTheEnvelope) {
  EXPECT_EQ(InvalidArgumentText(EnvelopeWithMessageOf(kMaxEnvelopeBytes), kMaxRawPayloadBytes + 1),
            "Raw UI payload exceeds the protocol limit");
}

// Tag 0x2A, a 3-byte length for 1 MiB minus 6, kind's 2 bytes: exactly the limit.
TEST(BuildFrame, EnvelopeAtTheLimitBuilds) {
  const std::size_t messageSize = kMaxEnvelopeBytes - 2 - 1 - 3;
  const std::vector<std::uint8_t> frame = BuildFrame(EnvelopeWithMessageOf(messageSize), 1, {});
  EXPECT_EQ(HeaderOf(frame).protobufSize, kMaxEnvelopeBytes);
}

TEST(BuildFrame, EnvelopeAboveTheLimitThrows) {
  const std::size_t messageSize = kMaxEnvelopeBytes - 2 - 1 - 3 + 1;
  EXPECT_EQ(InvalidArgumentText(EnvelopeWithMessageOf(messageSize), 0), "UI envelope exceeds the protocol limit");
}

// Each 0xFF grows to three bytes on the way out, so the limit applies to
// what is sent, not to what was given.
TEST(BuildFrame, EnvelopeLimitAppliesAfterReplacement) {
  Envelope envelope;
  envelope.message.assign(kMaxEnvelopeBytes / 2, '\xFF');
  EXPECT_EQ(InvalidArgumentText(envelope, 0), "UI envelope exceeds the protocol limit");
}

// A head sent before its payload is the same bytes as the whole frame.
TEST(BuildFrameHead, IsTheFrameUpToItsRawPayload) {
  for (const std::size_t rawSize : {std::size_t{0}, std::size_t{2}, std::size_t{kMaxRawPayloadBytes}}) {
    const std::vector<std::uint8_t> raw(rawSize, 0x5A);
    const Envelope envelope = EnvelopeWithMessageOf(3);
    std::vector<std::uint8_t> sent = BuildFrameHead(envelope, 7, raw.size());
    sent.insert(sent.end(), raw.begin(), raw.end());
    EXPECT_EQ(sent, BuildFrame(envelope, 7, raw)) << rawSize;
  }
}

TEST(BuildFrameHead, KeepsTheLimitsAndTheirOrder) {
  const auto text = [](const Envelope& envelope, std::size_t rawSize) -> std::string {
    try {
      BuildFrameHead(envelope, 1, rawSize);
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "no exception";
  };
  EXPECT_EQ(text(Envelope{}, kMaxRawPayloadBytes + 1), "Raw UI payload exceeds the protocol limit");
  EXPECT_EQ(text(EnvelopeWithMessageOf(kMaxEnvelopeBytes), kMaxRawPayloadBytes + 1),
            "Raw UI payload exceeds the protocol limit");
  EXPECT_EQ(text(EnvelopeWithMessageOf(kMaxEnvelopeBytes), 0), "UI envelope exceeds the protocol limit");
  EXPECT_EQ(text(Envelope{}, kMaxRawPayloadBytes), "no exception");
}

}  // namespace
}  // namespace quill::ui
