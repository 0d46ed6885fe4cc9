// One admitted connection of the desktop program on the UI pipe: a reader
// thread that decodes and answers the client's frames, and a writer thread
// that drains a bounded queue of outbound frames.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "common/raw_payload.h"
#include "platform/named_pipe.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "ui/envelope.h"

namespace quill {

// Answers one Request on the asking session's reader thread. Returns false
// for a method it does not know; otherwise fills response.success,
// response.message and, for binary results, rawPayload. Called by the reader
// threads of all sessions at once.
using UiRequestHandler =
    std::function<bool(const ui::Envelope& request, ui::Envelope& response, RawPayload& rawPayload)>;

namespace ui {

// At most this many bytes and frames wait for the writer; a frame beyond
// either limit disconnects the client.
inline constexpr std::uint64_t kMaxQueuedBytes = 8 * 1024 * 1024;
inline constexpr std::size_t kMaxQueuedFrames = 256;

// Held by shared pointer (the server's list); its two threads only borrow it,
// and the destructor joins them, so it must not run on either of them.
// EnqueueFrame and Close may be called from any thread.
class ClientSession {
 public:
  ClientSession(platform::PipeHandle pipe, platform::ProcessHandle clientProcess, std::uint32_t clientPid,
                std::chrono::steady_clock::time_point serverStartTime, UiRequestHandler requestHandler);
  ~ClientSession();
  ClientSession(const ClientSession&) = delete;
  ClientSession& operator=(const ClientSession&) = delete;

  // Starts the reader thread, then the writer thread. Throws
  // std::system_error when a thread cannot be created.
  void Start();

  // Builds the frame (next sequence number) and queues it for the writer.
  // Dropped silently once the session is closing, except a Goodbye. A frame
  // over the queue limits is discarded and the session closed without
  // Goodbye. Throws std::invalid_argument when the frame cannot be built.
  void EnqueueFrame(const Envelope& envelope, std::span<const std::uint8_t> rawPayload);

  // Ends the session. The first call that closes it and asks for a Goodbye
  // queues one and gives the writer 100 ms to deliver it.
  void Close(bool sendGoodbye);

  // Set as the reader thread's last act: the session may be dropped.
  bool ReaderFinished() const { return readerFinished_.load(); }

 private:
  void ReadLoop();
  void ReadFrames();
  void WriteLoop();
  void WriteFrames();
  void HandleEnvelope(const Envelope& envelope);
  void AnswerHello(const Envelope& hello);
  void AnswerRequest(const Envelope& request);
  // Queues `reply` with `rawPayload` taken over, not copied: the writer sends
  // the frame's head and then the payload's own bytes and view.
  void QueueReply(Envelope reply, RawPayload rawPayload = {});

  // A built frame: its head (header, envelope, maybe the payload) and a
  // payload sent after the head.
  struct OutboundFrame {
    std::vector<std::uint8_t> head;
    RawPayload payload;
    std::size_t Size() const { return head.size() + payload.size(); }
  };
  // Appends a built frame under queueLock_; false when it would pass a limit.
  bool AppendFrameLocked(OutboundFrame frame);
  // EnqueueFrame with the frame that `build` makes for the next sequence.
  template <typename Build>
  void EnqueueBuilt(const Envelope& envelope, Build build);
  // Sets closing; true for the call that set it first.
  bool MarkClosing();
  void WakeWriter();
  // Gives the writer up to `limit` to send what is queued.
  void AwaitWriterDrained(std::chrono::milliseconds limit);
  bool ReadExact(std::uint8_t* buffer, std::size_t count);
  bool WriteExact(std::span<const std::uint8_t> bytes);
  // One overlapped transfer of at most 64 KiB; the bytes moved, 0 on failure.
  std::uint32_t TransferOnce(bool write, std::uint8_t* buffer, std::uint32_t length);
  void ClosePipe();

  platform::PipeHandle pipe_;  // guarded by ioLock_ (moved out once by ClosePipe)
  std::mutex ioLock_;
  std::condition_variable ioIdle_;
  std::int32_t ioInFlight_ = 0;  // guarded by ioLock_
  bool pipeClosed_ = false;      // guarded by ioLock_
  platform::ProcessHandle clientProcess_;
  const std::uint32_t clientPid_;
  const std::chrono::steady_clock::time_point serverStartTime_;
  bool helloDone_ = false;  // reader thread only
  std::atomic<bool> closing_{false};
  std::atomic<bool> readerFinished_{false};
  platform::Thread readerThread_;
  platform::Thread writerThread_;
  std::mutex queueLock_;
  std::condition_variable queueSignal_;   // the writer waits here for frames or closing
  std::condition_variable queueDrained_;  // AwaitWriterDrained waits here
  std::deque<OutboundFrame> outbound_;  // guarded by queueLock_
  std::uint64_t queuedBytes_ = 0;                   // guarded by queueLock_
  bool writing_ = false;                            // guarded by queueLock_: a popped frame is being written
  bool writerDone_ = false;                         // guarded by queueLock_
  std::uint64_t nextSequence_ = 1;                  // guarded by queueLock_
  UiRequestHandler requestHandler_;
};

}  // namespace ui
}  // namespace quill
