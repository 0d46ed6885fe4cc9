#include "platform/kernel_bugcheck.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace quill::platform::kernel {

namespace {
std::mutex handler_mutex;
std::function<void(std::uint32_t, std::string_view)> handler;
}  // namespace

void BugCheck(std::uint32_t code, std::string_view what) {
  std::function<void(std::uint32_t, std::string_view)> current;
  {
    std::lock_guard lock(handler_mutex);
    current = handler;
  }
  if (current) current(code, what);
  std::fprintf(stderr, "*** STOP: 0x%08X (%.*s)\n", code, static_cast<int>(what.size()), what.data());
  std::abort();
}

ScopedBugCheckHandler::ScopedBugCheckHandler(std::function<void(std::uint32_t, std::string_view)> h) {
  std::lock_guard lock(handler_mutex);
  previous_ = std::exchange(handler, std::move(h));
}

ScopedBugCheckHandler::~ScopedBugCheckHandler() {
  std::lock_guard lock(handler_mutex);
  handler = std::move(previous_);
}

}  // namespace quill::platform::kernel
