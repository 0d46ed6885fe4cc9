// Runs steps that must all be tried and keeps the first failure for the
// end: later steps still run (nothing folded in memory is dropped because
// an earlier write failed), then the caller rethrows it.
#pragma once

#include <exception>

namespace quill {

class FirstFailure {
 public:
  template <typename Step>
  void Run(Step&& step) {
    try {
      step();
    } catch (...) {
      if (!first_) first_ = std::current_exception();
    }
  }
  bool Failed() const { return first_ != nullptr; }
  void RethrowIfAny() const {
    if (first_) std::rethrow_exception(first_);
  }

 private:
  std::exception_ptr first_;
};

}  // namespace quill
