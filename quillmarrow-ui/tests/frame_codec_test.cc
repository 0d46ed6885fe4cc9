// The client's frame codec, byte by byte over a real pipe, and the envelope
// decoder's edge cases.
#include "service_client/frame_codec.h"

#include <gtest/gtest.h>

#include <thread>

#include "pipe_pair.h"
#include "ui/frame.h"
#include "ui/frame_header.h"

namespace quill::ui_lib::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using ui::EnvelopeKind;

ui::Envelope Kind(EnvelopeKind kind) {
  ui::Envelope envelope;
  envelope.kind = static_cast<std::uint32_t>(kind);
  return envelope;
}

Bytes Header(std::uint16_t type, std::uint32_t protobufSize, std::uint32_t rawSize) {
  Bytes bytes(ui::kFrameHeaderSize);
  ui::WriteFrameHeader(ui::MakeFrameHeader(type, protobufSize, rawSize, 7),
                       std::span<std::uint8_t, ui::kFrameHeaderSize>(bytes.data(), ui::kFrameHeaderSize));
  return bytes;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(FrameCodec, PingGoesOutAsThirtyFourBytes) {
  PipePair pipes;
  ASSERT_FALSE(service_client::write_frame(pipes.Client(), Kind(EnvelopeKind::Ping), 5));
  const Bytes frame = pipes.ServerRead(34);
  const ui::FrameHeader header = ui::ReadFrameHeader(std::span<const std::uint8_t, 32>(frame.data(), 32));
  EXPECT_EQ((std::vector<std::uint32_t>{header.type, header.protobufSize, header.rawPayloadSize}),
            (std::vector<std::uint32_t>{6, 2, 0}));
  EXPECT_EQ(header.sequence, 5u);
  EXPECT_EQ(Bytes(frame.begin() + 32, frame.end()), (Bytes{0x08, 0x06}));
}

TEST(FrameCodec, HelloEncodesToItsExactBytes) {
  ui::Envelope hello = Kind(EnvelopeKind::Hello);
  hello.protocolVersion = 1;
  hello.clientName = "quillmarrow-ui";
  Bytes expected{0x08, 0x01, 0x30, 0x01, 0x3A, 0x0E};
  for (const char c : std::string("quillmarrow-ui")) expected.push_back(static_cast<std::uint8_t>(c));
  EXPECT_EQ(service_client::encode_envelope(hello), expected);
}

TEST(FrameCodec, AnEnvelopeAboveTheLimitIsRefusedBeforeAnyByteIsWritten) {
  PipePair pipes;
  ui::Envelope request = Kind(EnvelopeKind::Request);
  request.message.assign(ui::kMaxEnvelopeBytes, 'x');
  const auto refused = service_client::write_frame(pipes.Client(), request, 1);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->kind, IoErrorKind::InvalidInput);
  // The pipe is untouched: the next frame is the first the server reads.
  ASSERT_FALSE(service_client::write_frame(pipes.Client(), Kind(EnvelopeKind::Ping), 2));
  EXPECT_EQ(pipes.ServerRead(34)[32], 0x08);
}

struct HeaderCase {
  const char* name;
  std::size_t offset;
  std::uint8_t value;
};

TEST(FrameCodec, EveryHeaderRuleRefusesTheFrame) {
  const HeaderCase cases[] = {{"magic", 0, 'X'},          {"version", 4, 2},        {"header size", 8, 33},
                              {"reserved", 10, 1},        {"reserved2", 28, 1},     {"reserved2 high", 31, 0x80},
                              {"protobuf size", 14, 0x10}, {"raw size over", 18, 0x10}};
  for (const HeaderCase& c : cases) {
    PipePair pipes;
    Bytes header = Header(0, 0, 0);
    header[c.offset] = c.value;
    if (c.offset == 14 || c.offset == 18) header[c.offset - 2] = 1;  // 1 MiB + 1
    pipes.ServerWrite(header);
    auto frame = service_client::read_frame(pipes.Client());
    ASSERT_FALSE(frame.ok()) << c.name;
    EXPECT_EQ(frame.error(), MakeIoError(IoErrorKind::InvalidData, "invalid frame header")) << c.name;
  }
}

TEST(FrameCodec, ARawPayloadOfOneMebibyteIsRead) {
  PipePair pipes;
  const Bytes raw(ui::kMaxRawPayloadBytes, 0x5A);
  std::thread writer([&] { pipes.ServerWrite(ui::BuildFrame(Kind(EnvelopeKind::Response), 1, raw)); });
  auto frame = service_client::read_frame(pipes.Client());
  writer.join();
  ASSERT_TRUE(frame.ok()) << frame.error().text;
  EXPECT_EQ(frame.value().rawPayload, raw);
}

TEST(FrameCodec, AnEmptyEnvelopeMustComeWithTypeZero) {
  PipePair pipes;
  pipes.ServerWrite(Header(0, 0, 0));
  auto empty = service_client::read_frame(pipes.Client());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value().envelope, ui::Envelope{});
  pipes.ServerWrite(Header(4, 0, 0));
  auto mismatched = service_client::read_frame(pipes.Client());
  ASSERT_FALSE(mismatched.ok());
  EXPECT_EQ(mismatched.error().text, "frame type does not match its envelope");
}

TEST(FrameCodec, AMismatchedTypeLeavesTheRawPayloadUnread) {
  PipePair pipes;
  Bytes frame = ui::BuildFrame(Kind(EnvelopeKind::Event), 1, Bytes(300, 1));
  frame[6] = 4;
  pipes.ServerWrite(frame);
  pipes.ServerWrite(ui::BuildFrame(Kind(EnvelopeKind::Pong), 2, {}));
  ASSERT_FALSE(service_client::read_frame(pipes.Client()).ok());
  // The next bytes are the payload, not the Pong's header.
  Bytes next(4);
  ASSERT_TRUE(pipe_io::read_exact(pipes.Client(), next.data(), next.size()).ok());
  EXPECT_EQ(next, Bytes(4, 1));
}

TEST(FrameCodec, AResponseReturnsExactlyItsRawPayload) {
  PipePair pipes;
  Bytes raw(300);
  for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i);
  ui::Envelope response = Kind(EnvelopeKind::Response);
  response.requestId = "r";
  pipes.ServerWrite(Concat(ui::BuildFrame(response, 1, raw), ui::BuildFrame(Kind(EnvelopeKind::Pong), 2, {})));
  auto first = service_client::read_frame(pipes.Client());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().rawPayload, raw);
  auto second = service_client::read_frame(pipes.Client());
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().envelope.kind, 7u);
}

TEST(FrameCodec, AFrameCutMidWayEndsWithPipeClosed) {
  PipePair pipes;
  const Bytes frame = ui::BuildFrame(Kind(EnvelopeKind::Pong), 1, Bytes(100, 2));
  pipes.ServerWrite(Bytes(frame.begin(), frame.begin() + 50));
  pipes.ServerDisconnect();
  auto read = service_client::read_frame(pipes.Client());
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(read.error().kind == IoErrorKind::System || read.error().kind == IoErrorKind::UnexpectedEnd)
      << read.error().text;
}

struct DecodeCase {
  const char* name;
  Bytes bytes;
  const char* error;  // null: decodes
};

TEST(EnvelopeDecoder, EdgeCases) {
  const Bytes tenBytesLastOne{0x40, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
  Bytes tenBytesLastTwo = tenBytesLastOne;
  tenBytesLastTwo.back() = 0x02;
  const DecodeCase cases[] = {
      {"wire type 5", {0x0D, 1, 2, 3, 4}, "unsupported protobuf wire type"},
      {"field 9 varint skipped", {0x48, 0x05, 0x08, 0x04}, nullptr},
      {"unknown field not utf-8", {0x62, 0x01, 0xFF}, "string field is not utf-8"},
      {"unknown field utf-8 skipped", {0x62, 0x02, 0xC3, 0xA9}, nullptr},
      {"ten-byte varint ending 1", tenBytesLastOne, nullptr},
      {"ten-byte varint ending 2", tenBytesLastTwo, "varint overflow"},
      {"varint cut off", {0x40, 0x80}, "invalid varint"},
      {"key without value", {0x08}, "invalid varint"},
      {"string truncated", {0x2A, 0x0A, 'a', 'b', 'c', 'd'}, "string field truncated"},
  };
  for (const DecodeCase& c : cases) {
    auto decoded = service_client::decode_envelope(c.bytes);
    if (c.error == nullptr) {
      EXPECT_TRUE(decoded.ok()) << c.name << ": " << (decoded.ok() ? "" : decoded.error().text);
    } else {
      ASSERT_FALSE(decoded.ok()) << c.name;
      EXPECT_EQ(decoded.error().text, c.error) << c.name;
    }
  }
  EXPECT_EQ(service_client::decode_envelope(Bytes{0x2A, 0x02, 0xFF, 0xFE}).error().kind, IoErrorKind::InvalidData);
  EXPECT_EQ(service_client::decode_envelope(Bytes{0x2A, 0x09}).error().kind, IoErrorKind::UnexpectedEnd);
}

TEST(EnvelopeDecoder, ARepeatedMessageKeepsTheLastTextAndTenByteTimesDecode) {
  auto repeated = service_client::decode_envelope(Bytes{0x2A, 0x01, 'a', 0x2A, 0x02, 'b', 'c'});
  ASSERT_TRUE(repeated.ok());
  EXPECT_EQ(repeated.value().message, "bc");
  auto maximal = service_client::decode_envelope(
      Bytes{0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
  ASSERT_TRUE(maximal.ok());
  EXPECT_EQ(static_cast<std::uint64_t>(maximal.value().serverTimeUnixMs), ~std::uint64_t{0});
}

TEST(FrameCodec, AKindBeyondSixteenBitsGoesOutWithTypeZeroAndIsRefused) {
  PipePair pipes;
  ui::Envelope odd;
  odd.kind = 65536;
  ASSERT_FALSE(service_client::write_frame(pipes.Client(), odd, 1));
  const Bytes frame = pipes.ServerRead(ui::kFrameHeaderSize + service_client::encode_envelope(odd).size());
  EXPECT_EQ(frame[6] | frame[7] << 8, 0);
  pipes.ServerWrite(frame);
  auto read = service_client::read_frame(pipes.Client());
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().text, "frame type does not match its envelope");
}

}  // namespace
}  // namespace quill::ui_lib::testing
