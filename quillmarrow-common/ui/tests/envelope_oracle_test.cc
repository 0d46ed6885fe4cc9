// The codec against an independent one: python3-protobuf with a .proto
// written from the envelope table, and the tests' pipe client, run as a
// child process that answers one line per command (envelope_oracle.py).
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/test_child_process.h"
#include "test_bytes.h"
#include "ui/envelope.h"
#include "ui/frame.h"
#include "ui/frame_header.h"
#include "ui/utf8_text.h"

namespace quill::ui {
namespace {

using testing::Bytes;

constexpr std::uint32_t kAnswerWaitMs = 60000;

std::string HexOrDash(const std::vector<std::uint8_t>& bytes) {
  return bytes.empty() ? "-" : testing::Hex(bytes);
}

std::string HexOrDash(const std::string& text) {
  return HexOrDash(std::vector<std::uint8_t>(text.begin(), text.end()));
}

// The oracle's spelling of an envelope: its fields in number order.
std::string Describe(const Envelope& envelope) {
  return std::to_string(envelope.kind) + " " + HexOrDash(envelope.requestId) + " " +
         (envelope.success ? "1" : "0") + " " + HexOrDash(envelope.method) + " " + HexOrDash(envelope.message) +
         " " + std::to_string(envelope.protocolVersion) + " " + HexOrDash(envelope.clientName) + " " +
         std::to_string(envelope.serverTimeUnixMs);
}

std::string OurDecode(const std::vector<std::uint8_t>& bytes) {
  Envelope envelope;
  return DecodeEnvelope(bytes, envelope) ? "ok " + Describe(envelope) : "fail";
}

class ProtobufOracle : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(oracle_.ReadLine(kAnswerWaitMs), "ready"); }

  std::string Ask(const std::string& command) {
    oracle_.WriteLine(command);
    const std::optional<std::string> answer = oracle_.ReadLine(kAnswerWaitMs);
    if (!answer) ADD_FAILURE() << "the oracle did not answer " << command;
    return answer.value_or("");
  }

  std::string TheirDecode(const std::vector<std::uint8_t>& bytes) { return Ask("decode " + HexOrDash(bytes)); }

 private:
  platform::TestChildProcess oracle_{QUILL_PROTOBUF_PYTHON, {QUILL_ENVELOPE_ORACLE}};
};

Envelope Full() {
  Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(EnvelopeKind::Response);
  envelope.requestId = "req-42";
  envelope.success = true;
  envelope.method = "realtime.snapshot";
  envelope.message = "{\"name\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}";
  envelope.protocolVersion = 1;
  envelope.clientName = "quillmarrow-ui";
  envelope.serverTimeUnixMs = 1'765'000'000'123;
  return envelope;
}

std::vector<Envelope> EncodeCases() {
  std::vector<Envelope> cases{Envelope{}, Full()};
  Envelope negative;
  negative.serverTimeUnixMs = -1;
  cases.push_back(negative);
  Envelope extremes;
  extremes.kind = 0xFFFFFFFF;
  extremes.protocolVersion = 0x80000000;
  extremes.serverTimeUnixMs = INT64_MIN;
  cases.push_back(extremes);
  Envelope longText;
  longText.kind = static_cast<std::uint32_t>(EnvelopeKind::Event);
  longText.message.assign(20000, 'q');
  cases.push_back(longText);
  Envelope failedResponse;
  failedResponse.kind = static_cast<std::uint32_t>(EnvelopeKind::Response);
  failedResponse.requestId = "r";
  cases.push_back(failedResponse);
  return cases;
}

TEST_F(ProtobufOracle, OurEncodingIsByteForByteTheirs) {
  for (const Envelope& envelope : EncodeCases()) {
    SCOPED_TRACE(Describe(envelope).substr(0, 200));
    EXPECT_EQ(Ask("encode " + Describe(envelope)), HexOrDash(EncodeEnvelope(envelope)));
  }
}

TEST_F(ProtobufOracle, TheyDecodeOurEncoding) {
  for (const Envelope& envelope : EncodeCases()) {
    SCOPED_TRACE(Describe(envelope).substr(0, 200));
    EXPECT_EQ(TheirDecode(EncodeEnvelope(envelope)), "ok " + Describe(envelope));
  }
}

TEST_F(ProtobufOracle, WeDecodeTheirEncoding) {
  for (const Envelope& envelope : EncodeCases()) {
    SCOPED_TRACE(Describe(envelope).substr(0, 200));
    const std::string theirs = Ask("encode " + Describe(envelope));
    EXPECT_EQ(OurDecode(theirs == "-" ? std::vector<std::uint8_t>{} : Bytes(theirs)), "ok " + Describe(envelope));
  }
}

// Envelopes with ill-formed UTF-8 leave with U+FFFD in place of each bad
// sequence, as python's own decoder replaces them, and the peer's runtime,
// which refuses invalid strings, reads them.
TEST_F(ProtobufOracle, TheyReadOurEnvelopesWithInvalidUtf8) {
  Envelope envelope = Full();
  envelope.requestId = "id\xFF";
  envelope.method = "\xED\xA0\x80method";
  envelope.message = "{\"x\":\"\xC0\xAF\xE2\x82\"}";
  envelope.clientName = "\xF4\x90\x80\x80" "client\xC3";
  Envelope replaced = envelope;
  for (std::string* text : {&replaced.requestId, &replaced.method, &replaced.message, &replaced.clientName}) {
    const std::string theirs = Ask("replace " + HexOrDash(*text));
    const std::vector<std::uint8_t> bytes = Bytes(theirs);
    *text = std::string(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(TheirDecode(EncodeEnvelope(envelope)), "ok " + Describe(replaced));
}

// Pseudo-random byte strings, biased towards lead and continuation bytes.
std::vector<std::string> MixedByteStrings() {
  static constexpr std::uint8_t kAlphabet[] = {0x41, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1,
                                               0xC2, 0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
  std::uint32_t state = 12345;
  std::vector<std::string> strings;
  for (int index = 0; index < 300; ++index) {
    std::string text;
    const int length = 1 + index % 9;
    for (int at = 0; at < length; ++at) {
      state = state * 1103515245 + 12345;
      text += static_cast<char>(kAlphabet[(state >> 16) % sizeof(kAlphabet)]);
    }
    strings.push_back(text);
  }
  return strings;
}

TEST_F(ProtobufOracle, ReplacementMatchesPythonsDecoder) {
  for (const std::string& text : MixedByteStrings()) {
    SCOPED_TRACE(HexOrDash(text));
    const std::string theirs = Ask("replace " + HexOrDash(text));
    EXPECT_EQ(HexOrDash(ReplaceInvalidUtf8(text)), theirs);
    EXPECT_EQ(IsValidUtf8(text), theirs == HexOrDash(text));
  }
}

TEST_F(ProtobufOracle, StringValidityMatchesTheirParser) {
  for (const std::string& text : MixedByteStrings()) {
    SCOPED_TRACE(HexOrDash(text));
    Envelope envelope;
    envelope.method = "placeholder";
    std::vector<std::uint8_t> bytes{0x22, static_cast<std::uint8_t>(text.size())};
    bytes.insert(bytes.end(), text.begin(), text.end());
    EXPECT_EQ(OurDecode(bytes), TheirDecode(bytes));
  }
}

struct CrossCase {
  const char* name;
  const char* hex;
  // False where the service is deliberately stricter: it fails the decode
  // that the protobuf runtime accepts.
  bool runtimeAgrees;
};

const CrossCase kCrossCases[] = {
    {"no bytes", "", true},
    {"kind Event", "08 09", true},
    {"kind as a string", "0A 01 41", true},
    {"method as a number", "20 05", true},
    {"kind above 32 bits", "08 81 80 80 80 10", true},
    {"success 2", "18 02", true},
    {"every field", "08 04 12 01 72 18 01 22 01 6D 2A 02 7B 7D 30 01 3A 01 63 40 AC 02", true},
    {"fields out of order", "40 05 3A 01 63 08 03", true},
    {"ten-byte time ending in 01", "40 FF FF FF FF FF FF FF FF FF 01", true},
    {"eleven-byte varint", "40 FF FF FF FF FF FF FF FF FF FF 01", true},
    {"ends inside a varint", "40 FF", true},
    {"ends after a tag", "08", true},
    {"string longer than the rest", "22 05 61 62 63 64", true},
    {"ends inside a string length", "22 80", true},
    {"field 99 varint between known fields", "08 03 98 06 07 22 01 6D", true},
    {"field 99 string between known fields", "08 03 9A 06 02 41 42 22 01 6D", true},
    {"two methods", "22 01 61 22 01 62", true},
    {"two kinds", "08 01 08 06", true},
    {"invalid UTF-8 in method", "22 02 61 FF", true},
    {"surrogate in clientName", "3A 03 ED A0 80", true},
    {"cut character in requestId", "12 01 C3", true},
    {"overlong form in message", "2A 02 C0 AF", true},
    {"wire type 1", "09 01 02 03 04 05 06 07 08", false},
    {"wire type 5", "0D 01 02 03 04", false},
    {"wire type 5 on an unknown field", "9D 06 01 02 03 04 08 02", false},
    {"group on field 1", "0B 0C", false},
    {"ten-byte varint ending in 02", "40 FF FF FF FF FF FF FF FF FF 02", false},
};

TEST_F(ProtobufOracle, DecodingCasesAgainstTheRuntime) {
  for (const CrossCase& test : kCrossCases) {
    SCOPED_TRACE(test.name);
    const std::vector<std::uint8_t> bytes = Bytes(test.hex);
    const std::string ours = OurDecode(bytes);
    const std::string theirs = TheirDecode(bytes);
    if (test.runtimeAgrees) {
      EXPECT_EQ(ours, theirs);
    } else {
      EXPECT_EQ(ours, "fail");
      EXPECT_EQ(theirs.substr(0, 3), "ok ");
    }
  }
}

TEST_F(ProtobufOracle, ClientReadsOurFrames) {
  Envelope event;
  event.kind = static_cast<std::uint32_t>(EnvelopeKind::Event);
  event.method = "state.changed";
  event.message = "{\"domain\":\"apps\"}";
  std::vector<std::uint8_t> stream = BuildFrame(Full(), 1, std::vector<std::uint8_t>{1, 2, 3});
  const std::vector<std::uint8_t> second = BuildFrame(event, 2, {});
  const std::vector<std::uint8_t> third = BuildFrame(Envelope{}, 3, {});
  stream.insert(stream.end(), second.begin(), second.end());
  stream.insert(stream.end(), third.begin(), third.end());
  EXPECT_EQ(Ask("frames " + HexOrDash(stream)),
            "1 4 010203 " + Describe(Full()) + " ; 2 9 - " + Describe(event) + " ; 3 0 - " + Describe(Envelope{}));
}

TEST_F(ProtobufOracle, ClientRefusesACutFrame) {
  std::vector<std::uint8_t> frame = BuildFrame(Full(), 1, std::vector<std::uint8_t>{1, 2, 3});
  frame.pop_back();
  EXPECT_EQ(Ask("frames " + HexOrDash(frame)), "fail truncated frame");
}

TEST_F(ProtobufOracle, ClientRefusesAnOversizedHeaderBeforeReadingOn) {
  std::vector<std::uint8_t> frame = BuildFrame(Envelope{}, 1, {});
  frame[18] = 0x10;  // rawPayloadSize 0x100000 ...
  frame[16] = 0x01;  // ... + 1
  EXPECT_EQ(Ask("frames " + HexOrDash(frame)).substr(0, 20), "fail oversized frame");
}

TEST_F(ProtobufOracle, WeReadTheClientsFrames) {
  const std::string hex = Ask("frame 77 - " + Describe(Full()));
  const std::vector<std::uint8_t> frame = Bytes(hex);
  ASSERT_GE(frame.size(), kFrameHeaderSize);
  const FrameHeader header =
      ReadFrameHeader(std::span<const std::uint8_t, kFrameHeaderSize>(frame.data(), kFrameHeaderSize));
  ASSERT_TRUE(IsValidFrameHeader(header));
  EXPECT_EQ(header.type, 4);
  EXPECT_EQ(header.sequence, 77u);
  EXPECT_EQ(header.rawPayloadSize, 0u);
  ASSERT_EQ(frame.size(), kFrameHeaderSize + header.protobufSize);
  Envelope decoded;
  ASSERT_TRUE(DecodeEnvelope(std::span(frame).subspan(kFrameHeaderSize), decoded));
  EXPECT_EQ(decoded, Full());
  EXPECT_EQ(frame, BuildFrame(Full(), 77, {}));
}

}  // namespace
}  // namespace quill::ui
