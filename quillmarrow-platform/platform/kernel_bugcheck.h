// The kernel's stop on a broken rule (a bug check): misuse of a kernel
// service that would crash the real machine ends the process here, with the
// platform's bug-check code and a line naming the misuse. Tests that check
// misuse install a handler that throws instead.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace quill::platform::kernel {

// Bug-check codes of the platform.
inline constexpr std::uint32_t IRQL_NOT_LESS_OR_EQUAL = 0x0A;
inline constexpr std::uint32_t SPIN_LOCK_ALREADY_OWNED = 0x0F;
inline constexpr std::uint32_t SPIN_LOCK_NOT_OWNED = 0x10;
inline constexpr std::uint32_t BAD_POOL_CALLER = 0xC2;
inline constexpr std::uint32_t DRIVER_VERIFIER_DETECTED_VIOLATION = 0xC4;
inline constexpr std::uint32_t DRIVER_UNLOADED_WITHOUT_CANCELLING_PENDING_OPERATIONS = 0xCE;
inline constexpr std::uint32_t WDF_VIOLATION = 0x10D;

[[noreturn]] void BugCheck(std::uint32_t code, std::string_view what);

// Replaces the bug-check action while alive (the handler must not return:
// throw from it). Not thread-safe against concurrent bug checks at install.
class ScopedBugCheckHandler {
 public:
  explicit ScopedBugCheckHandler(std::function<void(std::uint32_t code, std::string_view what)> handler);
  ~ScopedBugCheckHandler();
  ScopedBugCheckHandler(const ScopedBugCheckHandler&) = delete;
  ScopedBugCheckHandler& operator=(const ScopedBugCheckHandler&) = delete;

 private:
  std::function<void(std::uint32_t, std::string_view)> previous_;
};

}  // namespace quill::platform::kernel
