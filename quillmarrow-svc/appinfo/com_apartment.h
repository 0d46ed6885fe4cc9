// COM for the multithreaded apartment for one scope, balanced when it took.
#pragma once

#include "platform/wmi.h"

namespace quill {

class ScopedComApartment {
 public:
  ScopedComApartment() : joined_(platform::Succeeded(platform::CoInitializeEx(platform::ComApartment::Multithreaded))) {}
  ~ScopedComApartment() {
    if (joined_) platform::CoUninitialize();
  }
  ScopedComApartment(const ScopedComApartment&) = delete;
  ScopedComApartment& operator=(const ScopedComApartment&) = delete;

 private:
  bool joined_;
};

}  // namespace quill
