// The envelope codec on fixed byte strings: what each field encodes to, and
// how the decoder meets odd, hostile and broken input.
#include "ui/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_bytes.h"

namespace quill::ui {
namespace {

using testing::Bytes;
using testing::Hex;

Envelope Response(std::string requestId, bool success) {
  Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(EnvelopeKind::Response);
  envelope.requestId = std::move(requestId);
  envelope.success = success;
  return envelope;
}

TEST(EnvelopeEncoding, FreshEnvelopeEncodesToNoBytes) {
  EXPECT_TRUE(EncodeEnvelope(Envelope{}).empty());
}

TEST(EnvelopeEncoding, EveryFieldInNumberOrderWithItsTag) {
  Envelope envelope;
  envelope.kind = 4;
  envelope.requestId = "r";
  envelope.success = true;
  envelope.method = "m";
  envelope.message = "{}";
  envelope.protocolVersion = 1;
  envelope.clientName = "c";
  envelope.serverTimeUnixMs = 300;
  EXPECT_EQ(Hex(EncodeEnvelope(envelope)), "0804" "120172" "1801" "22016d" "2a027b7d" "3001" "3a0163" "40ac02");
}

TEST(EnvelopeEncoding, ResponseWithoutSuccessLeavesFieldThreeOut) {
  const std::vector<std::uint8_t> bytes = EncodeEnvelope(Response("7", false));
  EXPECT_EQ(Hex(bytes), "0804" "120137");
  Envelope decoded;
  decoded.success = true;
  ASSERT_TRUE(DecodeEnvelope(bytes, decoded));
  EXPECT_FALSE(decoded.success);
}

TEST(EnvelopeEncoding, NegativeTimeTakesTenBytes) {
  Envelope envelope;
  envelope.serverTimeUnixMs = -1;
  EXPECT_EQ(Hex(EncodeEnvelope(envelope)), "40ffffffffffffffffff01");
}

TEST(EnvelopeEncoding, LargeKindAndVersionAreUnsigned32Bit) {
  Envelope envelope;
  envelope.kind = 0xFFFFFFFF;
  envelope.protocolVersion = 0x80000000;
  EXPECT_EQ(Hex(EncodeEnvelope(envelope)), "08ffffffff0f" "308080808008");
}

TEST(EnvelopeEncoding, RoundTripsEveryField) {
  Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(EnvelopeKind::Event);
  envelope.requestId = "req-1";
  envelope.success = true;
  envelope.method = "state.changed";
  envelope.message = std::string(300, 'x') + "\xC3\xA9\xF0\x9F\x98\x80";
  envelope.protocolVersion = 1;
  envelope.clientName = "quillmarrow-ui";
  envelope.serverTimeUnixMs = 1'765'000'000'123;
  Envelope decoded;
  ASSERT_TRUE(DecodeEnvelope(EncodeEnvelope(envelope), decoded));
  EXPECT_EQ(decoded, envelope);
}

// Each invalid sequence leaves as U+FFFD, so the peer's protobuf runtime,
// which refuses invalid UTF-8 in a string, can read every envelope we send.
TEST(EnvelopeEncoding, InvalidUtf8InEveryStringFieldLeavesAsReplacementCharacter) {
  Envelope envelope;
  envelope.requestId = "a\xFF";
  envelope.method = "\xC3";
  envelope.message = "x\xED\xA0\x80y";
  envelope.clientName = "\xC0\xAF";
  Envelope decoded;
  ASSERT_TRUE(DecodeEnvelope(EncodeEnvelope(envelope), decoded));
  EXPECT_EQ(decoded.requestId, "a\xEF\xBF\xBD");
  EXPECT_EQ(decoded.method, "\xEF\xBF\xBD");
  EXPECT_EQ(decoded.message, "x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy");
  EXPECT_EQ(decoded.clientName, "\xEF\xBF\xBD\xEF\xBF\xBD");
}

struct DecodeCase {
  const char* name;
  const char* hex;
  bool decodes;
  Envelope expected;  // checked when it decodes
};

Envelope WithKind(std::uint32_t kind) {
  Envelope envelope;
  envelope.kind = kind;
  return envelope;
}

Envelope WithTime(std::int64_t time) {
  Envelope envelope;
  envelope.serverTimeUnixMs = time;
  return envelope;
}

Envelope WithMethod(std::string method, std::uint32_t kind = 0) {
  Envelope envelope = WithKind(kind);
  envelope.method = std::move(method);
  return envelope;
}

Envelope WithSuccess() {
  Envelope envelope;
  envelope.success = true;
  return envelope;
}

const DecodeCase kDecodeCases[] = {
    {"no bytes", "", true, {}},
    {"kind Event", "08 09", true, WithKind(9)},
    {"kind as a string is skipped", "0A 01 41", true, {}},
    {"method as a number is skipped", "20 05", true, {}},
    {"kind keeps the low 32 bits", "08 80 80 80 80 10", true, WithKind(0)},
    {"success from any non-zero value", "18 02", true, WithSuccess()},
    {"wire type 1 fails", "09 01 02 03 04 05 06 07 08", false, {}},
    {"wire type 5 fails", "0D 01 02 03 04", false, {}},
    {"wire type 3 fails", "0B", false, {}},
    {"wire type 4 fails", "0C", false, {}},
    {"wire type 6 fails", "0E 00", false, {}},
    {"wire type 7 fails", "0F 00", false, {}},
    {"ten-byte varint ending in 01", "40 FF FF FF FF FF FF FF FF FF 01", true, WithTime(-1)},
    {"ten-byte varint ending in 00", "40 80 80 80 80 80 80 80 80 80 00", true, {}},
    {"ten-byte varint ending in 02 fails", "40 FF FF FF FF FF FF FF FF FF 02", false, {}},
    {"eleven-byte varint fails", "40 FF FF FF FF FF FF FF FF FF FF 01", false, {}},
    {"input ends inside a value varint", "40 FF", false, {}},
    {"input ends inside a tag varint", "80", false, {}},
    {"input ends after a tag", "08", false, {}},
    {"string longer than the rest fails", "22 05 61 62 63 64", false, {}},
    {"string length that overflows fails", "22 FF FF FF FF FF FF FF FF FF 01", false, {}},
    {"input ends inside a string length", "22 80", false, {}},
    {"field 99 varint skipped", "08 03 98 06 07 22 01 6D", true, WithMethod("m", 3)},
    {"field 99 string skipped", "08 03 9A 06 02 41 42 22 01 6D", true, WithMethod("m", 3)},
    {"second method wins", "22 01 61 22 01 62", true, WithMethod("b")},
    {"second kind wins", "08 01 08 06", true, WithKind(6)},
    {"empty string field", "22 00", true, {}},
    {"method with invalid UTF-8 fails", "22 02 61 FF", false, {}},
    {"clientName with a surrogate fails", "3A 03 ED A0 80", false, {}},
    {"message with an overlong form fails", "2A 02 C0 AF", false, {}},
    {"requestId cut inside a character fails", "12 01 C3", false, {}},
    {"invalid UTF-8 in an unknown field is skipped", "9A 06 01 FF", true, {}},
    {"valid four-byte character", "22 04 F0 9F 98 80", true, WithMethod("\xF0\x9F\x98\x80")},
};

TEST(EnvelopeDecoding, CasesTable) {
  for (const DecodeCase& test : kDecodeCases) {
    SCOPED_TRACE(test.name);
    Envelope decoded;
    ASSERT_EQ(DecodeEnvelope(Bytes(test.hex), decoded), test.decodes);
    if (test.decodes) {
      EXPECT_EQ(decoded, test.expected);
    }
  }
}

TEST(EnvelopeDecoding, ResetsTheOutputFirst) {
  Envelope envelope = Response("old", true);
  envelope.clientName = "stale";
  ASSERT_TRUE(DecodeEnvelope(Bytes("08 07"), envelope));
  EXPECT_EQ(envelope, WithKind(7));
}

TEST(EnvelopeDecoding, FailureKeepsFieldsReadBeforeTheFault) {
  Envelope envelope;
  envelope.clientName = "stale";
  ASSERT_FALSE(DecodeEnvelope(Bytes("08 04 22 05 61"), envelope));
  EXPECT_EQ(envelope, WithKind(4));
}

}  // namespace
}  // namespace quill::ui
