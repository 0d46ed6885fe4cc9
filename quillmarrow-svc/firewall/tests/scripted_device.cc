#include "firewall/tests/scripted_device.h"

#include "quilldrv/control_interface.h"

namespace quill::testing {

class ScriptedDevice::Session final : public platform::DeviceIoSession {
 public:
  explicit Session(ScriptedDevice& device) : device_(device) {}
  ~Session() override {
    device_.CancelParked();
    std::lock_guard lock(device_.mutex_);
    ++device_.closes_;
  }
  void Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength,
            std::function<void(platform::DeviceIoCompletion)> done) override {
    device_.Send(code, input, outputLength, std::move(done));
  }
  void CancelAll() override { device_.CancelParked(); }

 private:
  ScriptedDevice& device_;
};

void ScriptedDevice::On(std::uint32_t code, Handler handler) {
  std::lock_guard lock(mutex_);
  handlers_[code] = std::move(handler);
}

void ScriptedDevice::Park(std::uint32_t code) {
  std::lock_guard lock(mutex_);
  parkedCodes_.insert(code);
}

std::vector<ScriptedCall> ScriptedDevice::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<ScriptedCall> ScriptedDevice::CallsOf(std::uint32_t code) const {
  std::vector<ScriptedCall> matching;
  for (ScriptedCall& call : Calls()) {
    if (call.code == code) matching.push_back(std::move(call));
  }
  return matching;
}

int ScriptedDevice::Closes() const {
  std::lock_guard lock(mutex_);
  return closes_;
}

std::size_t ScriptedDevice::ParkedCount() const {
  std::lock_guard lock(mutex_);
  return parked_.size();
}

platform::NTSTATUS ScriptedDevice::Open(std::u16string_view path, std::uint32_t desiredAccess,
                                        std::unique_ptr<platform::DeviceIoSession>* session) {
  ++opens_;
  lastAccess_ = desiredAccess;
  if (path != QUILL_USER_DEVICE_PATH) return platform::STATUS_OBJECT_NAME_NOT_FOUND;
  if (!platform::NtSuccess(openStatus_)) return openStatus_;
  *session = std::make_unique<Session>(*this);
  return platform::STATUS_SUCCESS;
}

void ScriptedDevice::Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength,
                          Done done) {
  ScriptedCall call{code, {input.begin(), input.end()}, outputLength};
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    if (parkedCodes_.count(code) != 0) {
      parked_.push_back(std::move(done));
      return;
    }
    auto found = handlers_.find(code);
    if (found != handlers_.end()) handler = found->second;
  }
  ScriptedAnswer answer = handler ? handler(call) : ScriptedAnswer{platform::STATUS_INVALID_DEVICE_REQUEST, 0, {}};
  // Error statuses (severity 3) lose their output unless the test keeps it;
  // success and warning statuses always return it.
  const bool error = (static_cast<std::uint32_t>(answer.status) >> 30) == 3;
  if (error && errorOutput_ == ErrorOutput::Dropped) answer.output.clear();
  done(platform::DeviceIoCompletion{answer.status, answer.information, std::move(answer.output)});
}

void ScriptedDevice::CancelParked() {
  std::vector<Done> parked;
  {
    std::lock_guard lock(mutex_);
    parked.swap(parked_);
  }
  for (Done& done : parked) done(platform::DeviceIoCompletion{platform::STATUS_CANCELLED, 0, {}});
}

}  // namespace quill::testing
