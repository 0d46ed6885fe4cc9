// Test-only (quill_platform_testing): the kernel's own short write, as a
// disk that fills during a write gives it. While a ScopedFileSizeLimit lives
// the process may write files up to `bytes` long: a write across the limit
// is cut short and the next one fails with EFBIG (SIGXFSZ is ignored
// meanwhile, so the process is not ended). Affects every thread.
#pragma once

#include <sys/resource.h>

#include <csignal>

namespace quill::platform {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(rlim_t bytes) : previousHandler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit limit = saved_;
    limit.rlim_cur = bytes;
    applied_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~ScopedFileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previousHandler_);
  }
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

  // The limit is in force (a hard limit below `bytes` refuses it).
  bool Applied() const { return applied_; }

 private:
  void (*previousHandler_)(int);
  rlimit saved_{};
  bool applied_ = false;
};

}  // namespace quill::platform
