// A session's answers through the real pipe: what a client sends, what comes
// back, and which mistakes end the session.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ui/frame.h"
#include "ui/frame_header.h"
#include "pipes/tests/ui_pipe_fixture.h"

namespace quill {
namespace {

using testing::Kind;
using testing::MakeEnvelope;
using testing::MakeHello;
using testing::MakeRequest;
using ui::EnvelopeKind;

class UiClientSessionTest : public testing::UiPipeFixture {
 protected:
  UiClientSessionTest() { StartServer(); }
};

std::vector<std::uint8_t> HeaderOnly(const ui::FrameHeader& header) {
  std::vector<std::uint8_t> bytes(ui::kFrameHeaderSize);
  ui::WriteFrameHeader(header, std::span<std::uint8_t, ui::kFrameHeaderSize>(bytes.data(), ui::kFrameHeaderSize));
  return bytes;
}

ui::FrameHeader ValidHeader(std::uint16_t type, std::uint32_t protobufSize) {
  return {ui::kFrameMagic, ui::kFrameVersion, type, 32, 0, protobufSize, 0, 1, 0};
}

TEST_F(UiClientSessionTest, SayHelloAnswersWithoutAHelloFirst) {
  struct Case {
    const char* message;
    const char* answer;
  };
  const Case cases[] = {
      {"Ada", "Hello, Ada. Quillmarrow service is reachable."},
      {"", "Hello from Quillmarrow service."},
      {"{\"x\":\"\xC3\xBC\"} {}", "Hello, {\"x\":\"\xC3\xBC\"} {}. Quillmarrow service is reachable."},
  };
  auto client = Connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const auto reply = client->Ask(MakeRequest("r-1", "say_hello", c.message));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->envelope.kind, Kind(EnvelopeKind::Response));
    EXPECT_EQ(reply->envelope.requestId, "r-1");
    EXPECT_EQ(reply->envelope.method, "say_hello");
    EXPECT_TRUE(reply->envelope.success);
    EXPECT_EQ(reply->envelope.message, c.answer);
    EXPECT_NE(reply->envelope.serverTimeUnixMs, 0);
  }
  EXPECT_EQ(log_->Count("Quillmarrow UI client connected"), 0u);
}

TEST_F(UiClientSessionTest, RequestsGoToTheHandlerCopiedWhenTheSessionWasCreated) {
  server_.SetRequestHandler([](const ui::Envelope& request, ui::Envelope& response, RawPayload& raw) {
    raw = std::vector<std::uint8_t>{1, 2, 3};
    if (request.method == "unknown") return false;
    response.success = request.method == "works";
    response.message = "handled " + request.message;
    return true;
  });
  auto client = ConnectServed();
  server_.SetRequestHandler(nullptr);  // the session keeps its copy

  struct Case {
    const char* method;
    bool success;
    const char* message;
    std::vector<std::uint8_t> raw;
  };
  const Case cases[] = {
      {"works", true, "handled p", {1, 2, 3}},
      {"fails", false, "handled p", {}},  // a failed Response never carries raw bytes
      {"unknown", false, "Unknown UI service method.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const auto reply = client->Ask(MakeRequest("id", c.method, "p"));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->envelope.method, c.method);
    EXPECT_EQ(reply->envelope.success, c.success);
    EXPECT_EQ(reply->envelope.message, c.message);
    EXPECT_EQ(reply->rawPayload, c.raw);
    EXPECT_EQ(reply->header.rawPayloadSize, c.raw.size());
  }

  auto later = ConnectServed();  // took the empty handler
  const auto reply = later->Ask(MakeRequest("id", "works"));
  ASSERT_TRUE(reply);
  EXPECT_FALSE(reply->envelope.success);
  EXPECT_EQ(reply->envelope.message, "Unknown UI service method.");
}

// A name read back from storage may hold bytes that are not UTF-8 (a
// Latin-1 "\xE9", a cut sequence); what leaves the service is valid UTF-8,
// so the client's strict decoder takes the reply and the event.
TEST_F(UiClientSessionTest, TextThatIsNotUtf8LeavesWithReplacementCharacters) {
  const std::string storedName = "Caf\xE9 \xE2\x82";
  const std::string sent = "Caf\xEF\xBF\xBD \xEF\xBF\xBD";
  server_.SetRequestHandler([&](const ui::Envelope&, ui::Envelope& response, RawPayload&) {
    response.success = true;
    response.message = storedName;
    return true;
  });
  auto client = ConnectListed();
  ASSERT_TRUE(client->Send(MakeRequest("r-1", "users.name", "{}")));
  const auto reply = ReceiveSkippingProbes(*client);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->envelope.message, sent);

  server_.BroadcastEvent("state.changed", "{\"name\":\"" + storedName + "\"}");
  const auto event = ReceiveSkippingProbes(*client);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->envelope.message, "{\"name\":\"" + sent + "\"}");
}

TEST_F(UiClientSessionTest, AcceptedHelloIsAnsweredEachTimeAndLoggedOnce) {
  auto client = Connect();
  for (int round = 0; round < 2; ++round) {
    const auto ack = client->Ask(MakeHello());
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->envelope.kind, Kind(EnvelopeKind::HelloAck));
    EXPECT_TRUE(ack->envelope.success);
    EXPECT_EQ(ack->envelope.protocolVersion, 1u);
    EXPECT_EQ(ack->envelope.requestId, "");
    EXPECT_EQ(ack->envelope.message, "Quillmarrow service ready.");
  }
  const auto lines = log_->WaitFor("Quillmarrow UI client connected; pid=", 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("elapsedMs="), std::string::npos);
  EXPECT_EQ(log_->Count("Quillmarrow UI client connected"), 1u);
}

TEST_F(UiClientSessionTest, RefusedHelloGetsItsAnswerAndEndsTheSession) {
  const ui::Envelope refused[] = {MakeHello(2), MakeHello(1, "Quillmarrow-UI"), MakeHello(1, "quillmarrow-ui ")};
  for (const ui::Envelope& hello : refused) {
    SCOPED_TRACE(hello.clientName + " v" + std::to_string(hello.protocolVersion));
    auto client = Connect();
    const auto ack = client->Ask(hello);
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->envelope.kind, Kind(EnvelopeKind::HelloAck));
    EXPECT_FALSE(ack->envelope.success);
    EXPECT_EQ(ack->envelope.protocolVersion, 1u);
    EXPECT_EQ(ack->envelope.message, "Unsupported Quillmarrow client.");
    EXPECT_TRUE(client->WaitUntilClosed());
  }
  EXPECT_EQ(log_->Count("Quillmarrow UI client connected"), 0u);
}

TEST_F(UiClientSessionTest, PingGetsAPongWithOnlyTheServerTime) {
  auto client = Connect();
  const auto pong = client->Ask(MakeEnvelope(EnvelopeKind::Ping));
  ASSERT_TRUE(pong);
  ui::Envelope expected = MakeEnvelope(EnvelopeKind::Pong);
  EXPECT_GT(pong->envelope.serverTimeUnixMs, 1'600'000'000'000);
  expected.serverTimeUnixMs = pong->envelope.serverTimeUnixMs;
  EXPECT_EQ(pong->envelope, expected);
  EXPECT_EQ(pong->header.type, Kind(EnvelopeKind::Pong));
  EXPECT_EQ(pong->header.sequence, 1u);
  const auto second = client->Ask(MakeEnvelope(EnvelopeKind::Ping));
  ASSERT_TRUE(second);
  EXPECT_EQ(second->header.sequence, 2u);
}

TEST_F(UiClientSessionTest, KindsAClientMayNotSendGetAnErrorAndTheSessionGoesOn) {
  auto client = Connect();
  const std::uint32_t kinds[] = {0, Kind(EnvelopeKind::HelloAck), Kind(EnvelopeKind::Response),
                                 Kind(EnvelopeKind::Error), Kind(EnvelopeKind::Pong), Kind(EnvelopeKind::Event), 42};
  for (const std::uint32_t kind : kinds) {
    SCOPED_TRACE(kind);
    ui::Envelope envelope;
    envelope.kind = kind;
    envelope.requestId = "r";
    const auto reply = client->Ask(envelope);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->envelope.kind, Kind(EnvelopeKind::Error));
    EXPECT_EQ(reply->envelope.message, "Unsupported UI protocol envelope.");
    EXPECT_EQ(reply->envelope.requestId, "");
  }
  const auto pong = client->Ask(MakeEnvelope(EnvelopeKind::Ping));
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->envelope.kind, Kind(EnvelopeKind::Pong));
}

TEST_F(UiClientSessionTest, ClientGoodbyeEndsTheSessionWithoutAnAnswer) {
  auto client = Connect();
  ASSERT_TRUE(client->Send(MakeEnvelope(EnvelopeKind::Goodbye)));
  EXPECT_FALSE(client->Receive());
  EXPECT_TRUE(client->WaitUntilClosed());
}

TEST_F(UiClientSessionTest, RawPayloadFromTheClientEndsTheSessionAfterItWasRead) {
  auto client = Connect();
  const std::uint8_t payload[] = {0x7F};
  ASSERT_TRUE(client->Send(MakeEnvelope(EnvelopeKind::Ping), payload));
  EXPECT_EQ(log_->WaitFor("UI pipe client sent an unsupported raw request payload", 1).size(), 1u);
  EXPECT_TRUE(client->WaitUntilClosed());
}

// Each row is one kind of broken frame; none of them may be answered except
// the undecodable envelope, and every one ends the session.
TEST_F(UiClientSessionTest, BrokenFramesEndTheSession) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* logLine;
    bool parseFailureAnswer;
  };
  auto header = [](auto change) {
    ui::FrameHeader h = ValidHeader(Kind(EnvelopeKind::Ping), 0);
    change(h);
    return HeaderOnly(h);
  };
  std::vector<std::uint8_t> wireType5 = HeaderOnly(ValidHeader(Kind(EnvelopeKind::Ping), 5));
  wireType5.insert(wireType5.end(), {0x0D, 0, 0, 0, 0});
  std::vector<std::uint8_t> mismatch = HeaderOnly(ValidHeader(Kind(EnvelopeKind::Hello), 2));
  mismatch.insert(mismatch.end(), {0x08, 0x06});  // a Ping in a Hello frame
  const Case cases[] = {
      {"garbage", std::vector<std::uint8_t>(64, 0xA5), "UI pipe client sent an invalid frame header", false},
      {"magic", header([](ui::FrameHeader& h) { h.magic = 0x464D4C52; }), "invalid frame header", false},
      {"version 2", header([](ui::FrameHeader& h) { h.version = 2; }), "invalid frame header", false},
      {"header size 33", header([](ui::FrameHeader& h) { h.headerSize = 33; }), "invalid frame header", false},
      {"reserved", header([](ui::FrameHeader& h) { h.reserved2 = 1; }), "invalid frame header", false},
      {"envelope over the limit", header([](ui::FrameHeader& h) { h.protobufSize = 0x100001; }),
       "invalid frame header", false},
      {"raw payload of 4 GiB", header([](ui::FrameHeader& h) { h.rawPayloadSize = 0xFFFFFFFF; }),
       "invalid frame header", false},
      {"undecodable envelope", wireType5, "", true},
      {"type differs from the kind", mismatch, "UI pipe frame type did not match its envelope", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t before = *c.logLine ? log_->Count(c.logLine) : 0;
    auto client = Connect();
    ASSERT_TRUE(client->SendBytes(c.bytes));
    if (c.parseFailureAnswer) {
      const auto reply = client->Receive();
      ASSERT_TRUE(reply);
      EXPECT_EQ(reply->envelope.kind, Kind(EnvelopeKind::Error));
      EXPECT_EQ(reply->envelope.message, "Protocol parse failure.");
    } else {
      EXPECT_EQ(log_->WaitFor(c.logLine, before + 1).size(), before + 1);
    }
    EXPECT_TRUE(client->WaitUntilClosed());
  }
  // The server still serves.
  EXPECT_TRUE(ConnectServed());
}

TEST_F(UiClientSessionTest, FrameCutInTheMiddleEndsOnlyThatSession) {
  const std::vector<std::uint8_t> frame = ui::BuildFrame(MakeRequest("r", "say_hello", "cut"), 1, {});
  {
    auto cut = ConnectServed();
    ASSERT_TRUE(cut->SendBytes(std::span(frame).first(frame.size() / 2)));
    cut->Close();
  }
  // Header only, its body never comes.
  auto stalled = Connect();
  ASSERT_TRUE(stalled->SendBytes(std::span(frame).first(ui::kFrameHeaderSize)));
  auto other = ConnectServed();
  const auto reply = other->Ask(MakeRequest("r", "say_hello"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->envelope.success);
}

// A flood of tiny frames never makes the server buffer without bound: every
// Ping is answered, or the session ends at the outbound queue limit.
TEST_F(UiClientSessionTest, AMillionPingsAreAnsweredOrCutOffAtTheQueueLimit) {
  constexpr int kPings = 1'000'000;
  constexpr int kBatch = 1000;
  auto client = Connect();
  std::vector<std::uint8_t> batch;
  for (int i = 0; i < kBatch; ++i) {
    const auto frame = ui::BuildFrame(MakeEnvelope(EnvelopeKind::Ping), i + 1, {});
    batch.insert(batch.end(), frame.begin(), frame.end());
  }
  std::thread sender([&] {
    for (int sent = 0; sent < kPings; sent += kBatch) {
      if (!client->SendBytes(batch)) return;
    }
  });
  int pongs = 0;
  while (pongs < kPings) {
    const auto pong = client->Receive();
    if (!pong) break;
    ASSERT_EQ(pong->envelope.kind, Kind(EnvelopeKind::Pong));
    ++pongs;
  }
  sender.join();
  if (pongs < kPings) {
    EXPECT_EQ(log_->Count("UI pipe client exceeded the outbound queue limit; disconnecting"), 1u);
    EXPECT_TRUE(client->WaitUntilClosed());
  }
  EXPECT_TRUE(ConnectServed());
}

TEST_F(UiClientSessionTest, ClientThatNeverReadsIsCutOffAndOthersAreStillServed) {
  auto deaf = Connect();
  std::thread flood([&] {
    const auto ping = ui::BuildFrame(MakeEnvelope(EnvelopeKind::Ping), 1, {});
    std::vector<std::uint8_t> batch;
    for (int i = 0; i < 1000; ++i) batch.insert(batch.end(), ping.begin(), ping.end());
    while (deaf->SendBytes(batch)) {
    }
  });
  EXPECT_EQ(log_->WaitFor("UI pipe client exceeded the outbound queue limit; disconnecting", 1).size(), 1u);
  flood.join();  // its writes fail once the session is gone
  auto other = ConnectServed();
  const auto reply = other->Ask(MakeRequest("r", "say_hello"));
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->envelope.success);
}

}  // namespace
}  // namespace quill
