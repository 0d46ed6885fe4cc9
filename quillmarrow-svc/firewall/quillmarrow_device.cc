#include "firewall/quillmarrow_device.h"

#include <cstring>

#include "firewall/ask_batch.h"
#include "firewall/local_prefixes.h"
#include "common/service_log.h"
#include "platform/device_io_codes.h"
#include "platform/error.h"
#include "platform/sync.h"
#include "quilldrv/control_interface.h"

namespace quill {

namespace {

using platform::HresultFromWin32;
using platform::Win32Error;

[[noreturn]] void ThrowWindowsError(Win32Error error) {
  platform::ThrowWin32(error, platform::SystemMessageText(HresultFromWin32(error)));
}

bool IsBufferTooSmall(Win32Error error) {
  return error == platform::ERROR_INSUFFICIENT_BUFFER || error == platform::ERROR_MORE_DATA;
}

// The answers of a driver that does not have a request.
bool IsUnknownRequest(Win32Error error) {
  return error == platform::ERROR_INVALID_FUNCTION || error == platform::ERROR_NOT_SUPPORTED;
}

}  // namespace

QuillmarrowDevice::~QuillmarrowDevice() { Close(); }

void QuillmarrowDevice::Open() {
  std::unique_lock io(ioLock_);
  std::lock_guard lock(mutex_);
  if (handle_.IsOpen()) return;
  const Win32Error error = platform::CreateDeviceFile(
      QUILL_USER_DEVICE_PATH, platform::GENERIC_READ | platform::GENERIC_WRITE, &handle_);
  if (error != platform::ERROR_SUCCESS) ThrowWindowsError(error);
  closing_ = false;
  eventWaitsCancelled_ = false;
  chartRangeUnsupported_ = false;
  discardsV2Unsupported_ = false;
  replyEvidenceUnsupported_ = false;
  lastLoggedEvictions_ = 0;
}

void QuillmarrowDevice::CancelEventWaits() {
  std::lock_guard lock(mutex_);
  // Under the same lock as the issue of a request: a wait is either refused
  // here or already pending when the cancel goes out.
  eventWaitsCancelled_ = true;
  if (!handle_.IsOpen()) return;
  const Win32Error error = handle_.CancelIoEx();
  if (error != platform::ERROR_SUCCESS && error != platform::ERROR_NOT_FOUND &&
      error != platform::ERROR_INVALID_HANDLE) {
    platform::ThrowWin32(error, u"Failed to cancel pending device I/O");
  }
}

void QuillmarrowDevice::Close() {
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
    // Ends the parked wait-event request, which would otherwise hold ioLock_
    // shared forever.
    if (handle_.IsOpen()) handle_.CancelIoEx();
  }
  std::unique_lock io(ioLock_);
  std::lock_guard lock(mutex_);
  handle_.Close();  // tells the driver the service is gone
  knownApps_.Clear();
  ++cacheGeneration_;
  chartRangeUnsupported_ = false;
}

bool QuillmarrowDevice::IsOpen() const {
  std::lock_guard lock(mutex_);
  return handle_.IsOpen() && !closing_;
}

Win32Error QuillmarrowDevice::Issue(std::uint32_t code, const void* input, std::uint32_t inputLength, void* output,
                                    std::uint32_t outputLength, std::uint32_t* bytes) {
  std::shared_lock io(ioLock_);
  platform::Event event(platform::EventReset::Manual);
  platform::Overlapped overlapped;
  overlapped.event = &event;
  Win32Error error;
  {
    // Held while the request is issued, never while it is awaited, so a
    // parked request does not block the others.
    std::lock_guard lock(mutex_);
    if (closing_ || !handle_.IsOpen()) {
      platform::ThrowWin32(platform::ERROR_INVALID_STATE, u"Device is not open");
    }
    if (code == IOCTL_QUILL_WAIT_EVENT && eventWaitsCancelled_) return platform::ERROR_OPERATION_ABORTED;
    error = handle_.DeviceIoControl(code, input, inputLength, output, outputLength, bytes, &overlapped);
  }
  if (error != platform::ERROR_SUCCESS && error != platform::ERROR_IO_PENDING) return error;
  error = platform::GetOverlappedResult(overlapped, bytes, platform::INFINITE);
  if (error == platform::ERROR_SUCCESS && *bytes > outputLength) {
    platform::ThrowWin32(platform::ERROR_INVALID_DATA, u"Driver output exceeded the supplied buffer");
  }
  return error;
}

void QuillmarrowDevice::DeviceIoControlSync(std::uint32_t code, const void* input, std::uint32_t inputLength,
                                            void* output, std::uint32_t outputLength, std::uint32_t* bytesReturned) {
  std::uint32_t bytes = 0;
  const Win32Error error = Issue(code, input, inputLength, output, outputLength, &bytes);
  if (bytesReturned != nullptr) *bytesReturned = bytes;
  if (error != platform::ERROR_SUCCESS) ThrowWindowsError(error);
}

template <typename Bytes>
Bytes QuillmarrowDevice::ReadGrowing(std::uint32_t code, std::span<const std::uint8_t> input,
                                     const GrowingReadRule& rule) {
  Bytes buffer;
  buffer.resize(rule.initialSize);
  for (;;) {
    if (buffer.size() > rule.limit) platform::ThrowHresult(platform::E_OUTOFMEMORY, rule.limitText);
    // The size report is only as good as the bytes that came back: a driver
    // (or I/O manager) that returns none on an error status leaves this
    // zero, and the size simply doubles. The rest is the driver's to write.
    if (buffer.size() >= sizeof(std::uint32_t)) std::memset(buffer.data(), 0, sizeof(std::uint32_t));
    std::uint32_t bytes = 0;
    const Win32Error error = Issue(code, input.data(), static_cast<std::uint32_t>(input.size()), buffer.data(),
                                   static_cast<std::uint32_t>(buffer.size()), &bytes);
    if (error == platform::ERROR_SUCCESS) {
      buffer.resize(bytes);
      return buffer;
    }
    if (!IsBufferTooSmall(error)) ThrowWindowsError(error);
    std::uint64_t next = std::uint64_t{buffer.size()} * 2;
    if (std::min<std::size_t>(bytes, buffer.size()) >= sizeof(std::uint32_t)) {
      std::uint32_t stated;
      std::memcpy(&stated, buffer.data(), sizeof(stated));
      if (stated > next && stated >= rule.floor) next = stated;
    }
    if (next > rule.limit) platform::ThrowHresult(platform::E_OUTOFMEMORY, rule.limitText);
    // A fresh buffer rather than a resize: the old bytes need not move.
    buffer = Bytes();
    buffer.resize(static_cast<std::size_t>(next));
  }
}

template std::vector<std::uint8_t> QuillmarrowDevice::ReadGrowing(std::uint32_t, std::span<const std::uint8_t>,
                                                                  const GrowingReadRule&);
template DeviceBytes QuillmarrowDevice::ReadGrowing(std::uint32_t, std::span<const std::uint8_t>,
                                                    const GrowingReadRule&);

std::vector<AppFwRequest> QuillmarrowDevice::GetAppFwRequests() {
  const std::vector<std::uint8_t> data = ReadGrowing(IOCTL_QUILL_GET_ASK_REQUESTS, {}, kAskRequestsRead);
  AskBatch batch = ParseAskBatch(data);
  for (const RejectedAskRequest& rejected : batch.rejected) {
    AnswerRejected(rejected.requestId, rejected.processId, rejected.reason);
  }
  return std::move(batch.requests);
}

// One unusable record must not hold up the others: it is blocked now rather
// than failing every ask pass until the driver's hold expires.
void QuillmarrowDevice::AnswerRejected(std::uint64_t requestId, std::uint32_t processId, const std::string& reason) {
  ServiceLog::Warn("Invalid identity in a driver firewall request; requestId={} processId={} reason={}; blocked",
                   requestId, processId, reason);
  try {
    SendVerdict(requestId, QUILL_VERDICT_BLOCK);
  } catch (const platform::HresultError& error) {
    ServiceLog::LogHresultError(LogLevel::Warning,
                                fmt::format("Failed to block invalid driver firewall request {}", requestId), error);
  }
}

void QuillmarrowDevice::SendVerdict(std::uint64_t requestId, std::uint32_t verdict) {
  const QUILL_VERDICT record{requestId, verdict, 0};
  DeviceIoControlSync(IOCTL_QUILL_SET_VERDICT, &record, sizeof(record), nullptr, 0, nullptr);
}

void QuillmarrowDevice::VerifyIdentityContract() {
  std::uint32_t version = 0;
  std::uint32_t bytes = 0;
  const Win32Error error =
      Issue(IOCTL_QUILL_GET_IDENTITY_CONTRACT, nullptr, 0, &version, sizeof(version), &bytes);
  if (IsUnknownRequest(error)) {
    platform::ThrowWin32(platform::ERROR_REVISION_MISMATCH,
                         u"The loaded Quillmarrow driver does not support identity-scoped firewall rules. "
                         u"Update both components.");
  }
  if (error != platform::ERROR_SUCCESS) ThrowWindowsError(error);
  if (bytes != sizeof(version) || version != QUILL_IDENTITY_CONTRACT_VERSION) {
    platform::ThrowWin32(platform::ERROR_REVISION_MISMATCH,
                         u"Quillmarrow service and driver use different firewall identity contracts. "
                         u"Update both components.");
  }
}

void QuillmarrowDevice::SetRuntimeConfig(const DriverRuntimeConfig& config) {
  const QUILL_DRIVER_SETTINGS settings = BuildDriverSettings(config, CollectLocalPrefixes());
  DeviceIoControlSync(IOCTL_QUILL_SET_CONFIG, &settings, sizeof(settings), nullptr, 0, nullptr);
}

void QuillmarrowDevice::ResetCounters() {
  DeviceIoControlSync(IOCTL_QUILL_RESET_COUNTERS, nullptr, 0, nullptr, 0, nullptr);
}

std::vector<DriverAppIdentity> QuillmarrowDevice::GetKnownApps() const {
  std::lock_guard lock(mutex_);
  return knownApps_.Apps();
}

std::vector<DriverAppIdentity> QuillmarrowDevice::TakeNewApps() {
  std::lock_guard lock(mutex_);
  return knownApps_.TakeNewApps();
}

void QuillmarrowDevice::ReturnNewApps(std::vector<DriverAppIdentity> apps) {
  std::lock_guard lock(mutex_);
  knownApps_.ReturnNewApps(std::move(apps));
}

void QuillmarrowDevice::PromoteIdentity(std::int64_t appDbId, std::int64_t appIdentityDbId) {
  std::lock_guard lock(mutex_);
  knownApps_.PromoteIdentity(appDbId, appIdentityDbId);
}

void QuillmarrowDevice::RecordDatabaseIds(std::span<const DriverAppIdentity> registered) {
  std::lock_guard lock(mutex_);
  knownApps_.RecordDatabaseIds(registered);
}

bool QuillmarrowDevice::HasUnknownRequestIdentity(std::span<const AppFwRequest> requests) const {
  std::lock_guard lock(mutex_);
  return knownApps_.HasUnknownIdentity(requests);
}

bool QuillmarrowDevice::HasNewApps() const {
  std::lock_guard lock(mutex_);
  return knownApps_.HasNewApps();
}

}  // namespace quill
