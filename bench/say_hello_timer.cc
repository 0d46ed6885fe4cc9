// The desktop program's client library in a process of its own, for
// bench_desktop_program.py, which installs it in the desktop program's place
// so that the real service admits it: "say_hello" through the library
// against the bare round trip of 64 bytes to the echo peer serving the pipe
// named by the first argument, both from this process, in alternating
// rounds so that a change of the machine's load meets both alike.
//
//   say_hello_timer <echo pipe> <calls per round> <rounds>
//     -> "round <bare round trip us> <say_hello us>" for each round
//
// Exits 1 when the library does not connect within 30 s, a call fails or
// the echo pipe does not open.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "pipe_message_round_trip.h"
#include "platform/named_pipe.h"
#include "platform/overlapped.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "service_client/service_client.h"

namespace {

namespace platform = quill::platform;
namespace ui_lib = quill::ui_lib;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kMessageBytes = 64;

// Set by the library's connection-state event.
class ConnectedSignal {
 public:
  void Attach(ui_lib::ServiceClient& client) {
    client.attach_app_handle([this](const std::string& name, const std::string& payload) {
      if (name == "service://connection-state" && payload.find("\"connected\":true") != std::string::npos) {
        std::lock_guard lock(lock_);
        connected_ = true;
        changed_.notify_all();
      }
      return std::optional<std::string>();
    });
  }
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, limit, [this] { return connected_; });
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  bool connected_ = false;
};

double MicrosecondsPerCall(Clock::time_point since, int calls) {
  return std::chrono::duration<double, std::micro>(Clock::now() - since).count() / calls;
}

// Microseconds per bare round trip; negative when one failed.
double TimeBareRoundTrips(platform::PipeHandle& pipe, int calls) {
  std::array<std::uint8_t, kMessageBytes> message{};
  std::array<std::uint8_t, kMessageBytes> reply{};
  platform::Event event(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &event;
  const auto started = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!quill::bench::PipeMessageRoundTrip(pipe, message, reply, overlapped)) return -1;
  }
  return MicrosecondsPerCall(started, calls);
}

// Microseconds per "say_hello"; negative when one failed.
double TimeSayHello(ui_lib::ServiceClient& client, int calls) {
  const auto started = Clock::now();
  for (int i = 0; i < calls; ++i) {
    if (!client.call("say_hello", "Quill").ok()) return -1;
  }
  return MicrosecondsPerCall(started, calls);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: say_hello_timer <echo pipe> <calls per round> <rounds>\n");
    return 2;
  }
  const int calls = std::max(1, std::atoi(argv[2]));
  const int rounds = std::max(1, std::atoi(argv[3]));
  platform::PipeHandle echo;
  if (platform::OpenPipe(platform::Utf8ToUtf16(argv[1]), 0xC0000000, platform::FILE_FLAG_OVERLAPPED, &echo) !=
      platform::ERROR_SUCCESS) {
    std::fprintf(stderr, "the echo pipe does not open\n");
    return 1;
  }
  ui_lib::ServiceClient client;
  ConnectedSignal connected;
  connected.Attach(client);
  client.start_connection_task();
  if (!connected.Wait(std::chrono::seconds(30))) {
    std::fprintf(stderr, "the client library did not connect: %s\n", client.connection_state().to_json().c_str());
    return 1;
  }
  for (int round = 0; round < rounds; ++round) {
    const double bare = TimeBareRoundTrips(echo, calls);
    const double hello = TimeSayHello(client, calls);
    if (bare < 0 || hello < 0) {
      std::fprintf(stderr, "%s failed\n", bare < 0 ? "a bare round trip" : "a say_hello call");
      return 1;
    }
    std::printf("round %.2f %.2f\n", bare, hello);
    std::fflush(stdout);
  }
  return 0;
}
