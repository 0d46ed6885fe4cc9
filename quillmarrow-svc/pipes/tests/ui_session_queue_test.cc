// The outbound queue's limits, driven directly on a session whose writer has
// not started (so nothing drains), then checked by what the client receives
// once the writer runs.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "platform/machine_root_scope.h"
#include "pipes/ui_client_session.h"
#include "platform/overlapped.h"
#include "platform/sync.h"
#include "platform/test_machine.h"
#include "common/tests/service_log_capture.h"
#include "ui/frame.h"
#include "ui_test_client.h"

namespace quill {
namespace {

using ui::EnvelopeKind;

constexpr std::u16string_view kPipeName = u"\\\\.\\pipe\\QuillSessionQueueTest";
constexpr std::size_t kMiB = 1024 * 1024;

class UiSessionQueueTest : public ::testing::Test {
 protected:
  // A session on a connected instance, its threads not started.
  std::unique_ptr<ui::ClientSession> MakeSession() {
    platform::PipeHandle instance;
    EXPECT_EQ(platform::CreateNamedPipe(kPipeName, platform::PIPE_ACCESS_DUPLEX | platform::FILE_FLAG_OVERLAPPED,
                                        platform::PIPE_TYPE_BYTE, platform::PIPE_UNLIMITED_INSTANCES, 65536, 65536, 0,
                                        {}, &instance),
              platform::ERROR_SUCCESS);
    platform::Event connected(platform::EventReset::Manual);
    platform::Overlapped overlapped;
    overlapped.event = &connected;
    const platform::Win32Error pending = instance.Connect(&overlapped);
    client_ = std::make_unique<testing::UiTestClient>(kPipeName);
    EXPECT_TRUE(client_->IsOpen());
    if (pending == platform::ERROR_IO_PENDING) {
      std::uint32_t bytes = 0;
      EXPECT_EQ(platform::GetOverlappedResult(overlapped, &bytes, platform::INFINITE), platform::ERROR_SUCCESS);
    }
    return std::make_unique<ui::ClientSession>(std::move(instance), platform::ProcessHandle(), 0,
                                               std::chrono::steady_clock::now(), nullptr);
  }

  // An Event whose whole frame is exactly `frameBytes` long (40 or more).
  static ui::Envelope EventOfFrameSize(std::size_t frameBytes) {
    ui::Envelope event;
    event.kind = static_cast<std::uint32_t>(EnvelopeKind::Event);
    // 32 header bytes, 2 for the kind, a tag and the varint length of the message.
    for (std::size_t lengthBytes = 1;; ++lengthBytes) {
      const std::size_t length = frameBytes - ui::kFrameHeaderSize - 3 - lengthBytes;
      if (length < (std::size_t{1} << (7 * lengthBytes))) {
        event.message.assign(length, 'e');
        break;
      }
    }
    EXPECT_EQ(ui::BuildFrame(event, 1, {}).size(), frameBytes);
    return event;
  }

  // Queues frames of these sizes; returns how many frames then reach the
  // client before its pipe closes (the session is closed right after).
  std::size_t QueueAndCount(const std::vector<std::size_t>& frameSizes) {
    auto session = MakeSession();
    for (const std::size_t size : frameSizes) session->EnqueueFrame(EventOfFrameSize(size), {});
    session->Start();
    std::size_t received = 0;
    while (received < frameSizes.size() && client_->Receive()) ++received;
    session->Close(false);
    return received;
  }

  platform::TestMachine machine_;
  testing::MachineRootScope root_{machine_};
  testing::ServiceLogCapture log_;
  std::unique_ptr<testing::UiTestClient> client_;
};

TEST_F(UiSessionQueueTest, HoldsAt256FramesAndRefusesThe257th) {
  EXPECT_EQ(QueueAndCount(std::vector<std::size_t>(256, 64)), 256u);
  EXPECT_EQ(log_->Count("exceeded the outbound queue limit"), 0u);
  EXPECT_EQ(QueueAndCount(std::vector<std::size_t>(257, 64)), 0u);
  EXPECT_EQ(log_->Count("UI pipe client exceeded the outbound queue limit; disconnecting"), 1u);
}

TEST_F(UiSessionQueueTest, HoldsExactly8MiBAndRefusesOneByteMore) {
  std::vector<std::size_t> exactly(7, kMiB);
  exactly.push_back(kMiB - 40);
  exactly.push_back(40);
  EXPECT_EQ(QueueAndCount(exactly), exactly.size());
  EXPECT_EQ(log_->Count("exceeded the outbound queue limit"), 0u);

  std::vector<std::size_t> oneMore = exactly;
  oneMore.back() = 41;
  EXPECT_EQ(QueueAndCount(oneMore), 0u);
  EXPECT_EQ(log_->Count("UI pipe client exceeded the outbound queue limit; disconnecting"), 1u);
}

TEST_F(UiSessionQueueTest, CloseWithGoodbyeDeliversItAndDropsLaterFrames) {
  auto session = MakeSession();
  session->Start();
  // A first frame read back shows the writer running: the Goodbye's grace
  // then covers only its wake, not the start of a thread on a loaded machine.
  session->EnqueueFrame(EventOfFrameSize(64), {});
  ASSERT_TRUE(client_->Receive());
  // The client reads while the session closes: a disconnect drops what is
  // still unread.
  std::optional<testing::ReceivedFrame> goodbye;
  std::thread reader([&] { goodbye = client_->Receive(); });
  session->Close(true);
  session->EnqueueFrame(EventOfFrameSize(64), {});
  reader.join();
  ASSERT_TRUE(goodbye);
  EXPECT_EQ(goodbye->envelope.kind, static_cast<std::uint32_t>(EnvelopeKind::Goodbye));
  EXPECT_EQ(goodbye->envelope.message, "Quillmarrow service is shutting down.");
  EXPECT_FALSE(client_->Receive());
}

TEST_F(UiSessionQueueTest, OversizedFrameThrowsToTheCaller) {
  auto session = MakeSession();
  const std::vector<std::uint8_t> raw(0x100001);
  ui::Envelope response;
  response.kind = static_cast<std::uint32_t>(EnvelopeKind::Response);
  EXPECT_THROW(session->EnqueueFrame(response, raw), std::invalid_argument);
}

}  // namespace
}  // namespace quill
