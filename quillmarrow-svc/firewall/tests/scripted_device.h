// A device I/O provider that answers each request as the test says: status,
// byte count and output bytes, with the output of an error status either
// returned or dropped (the platform's I/O manager drops it). Requests of a
// parked code stay pending until they are cancelled or the handle closes.
// It records every open and request.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <vector>

#include "platform/device_io.h"

namespace quill::testing {

struct ScriptedAnswer {
  platform::NTSTATUS status = platform::STATUS_SUCCESS;
  std::uint32_t information = 0;
  std::vector<std::uint8_t> output;
};

struct ScriptedCall {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> input;
  std::uint32_t outputLength = 0;
};

enum class ErrorOutput { Returned, Dropped };

class ScriptedDevice final : public platform::DeviceIoProvider {
 public:
  using Handler = std::function<ScriptedAnswer(const ScriptedCall&)>;

  ScriptedDevice() : install_(*this) {}

  void On(std::uint32_t code, Handler handler);
  void Park(std::uint32_t code);
  void SetOpenStatus(platform::NTSTATUS status) { openStatus_ = status; }
  void SetErrorOutput(ErrorOutput mode) { errorOutput_ = mode; }

  std::vector<ScriptedCall> Calls() const;
  std::vector<ScriptedCall> CallsOf(std::uint32_t code) const;
  int Opens() const { return opens_; }
  int Closes() const;
  std::uint32_t LastAccess() const { return lastAccess_; }
  std::size_t ParkedCount() const;

  platform::NTSTATUS Open(std::u16string_view path, std::uint32_t desiredAccess,
                          std::unique_ptr<platform::DeviceIoSession>* session) override;

 private:
  class Session;
  using Done = std::function<void(platform::DeviceIoCompletion)>;

  void Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength, Done done);
  void CancelParked();

  mutable std::mutex mutex_;
  std::map<std::uint32_t, Handler> handlers_;
  std::set<std::uint32_t> parkedCodes_;
  std::vector<Done> parked_;
  std::vector<ScriptedCall> calls_;
  int closes_ = 0;
  int opens_ = 0;
  std::uint32_t lastAccess_ = 0;
  platform::NTSTATUS openStatus_ = platform::STATUS_SUCCESS;
  ErrorOutput errorOutput_ = ErrorOutput::Dropped;
  platform::ScopedDeviceIoProvider install_;
};

}  // namespace quill::testing
