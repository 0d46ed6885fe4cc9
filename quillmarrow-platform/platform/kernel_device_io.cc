#include "platform/kernel_device_io.h"

#include "platform/kernel_io_manager.h"

namespace quill::platform::kernel {

namespace {

class InProcessSession final : public DeviceIoSession {
 public:
  explicit InProcessSession(FxFileObject* file) : file_(file) {}
  ~InProcessSession() override { CloseFile(file_); }

  void Send(std::uint32_t code, std::span<const std::uint8_t> input, std::uint32_t outputLength,
            std::function<void(DeviceIoCompletion)> done) override {
    DeviceIoControlFile(file_, code, input, outputLength, [done = std::move(done)](IoCompletion completion) {
      done(DeviceIoCompletion{completion.status, static_cast<std::uint32_t>(completion.information),
                              std::move(completion.output)});
    });
  }

  void CancelAll() override { CancelFileIo(file_); }

 private:
  FxFileObject* file_;
};

}  // namespace

NTSTATUS InProcessDeviceIo::Open(std::u16string_view path, std::uint32_t desiredAccess,
                                 std::unique_ptr<DeviceIoSession>* session) {
  FxFileObject* file = nullptr;
  NTSTATUS status = OpenFile(path, desiredAccess, caller_, &file);
  if (NtSuccess(status)) *session = std::make_unique<InProcessSession>(file);
  return status;
}

}  // namespace quill::platform::kernel
