// A one-shot boolean signal between the update manager and a download: the
// manager keeps the sending side, the download the receiving side. Sending
// true asks the download to stop; dropping the sender closes the signal.
// Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <utility>

namespace quill::ui_lib::updates {

enum class CancelState { Open, Cancelled, Closed };

class CancelReceiver {
 public:
  CancelState state() const { return static_cast<CancelState>(shared_->load()); }

 private:
  friend class CancelSender;
  explicit CancelReceiver(std::shared_ptr<std::atomic<int>> shared) : shared_(std::move(shared)) {}
  std::shared_ptr<std::atomic<int>> shared_;
};

class CancelSender {
 public:
  CancelSender() : shared_(std::make_shared<std::atomic<int>>(static_cast<int>(CancelState::Open))) {}
  CancelSender(CancelSender&&) noexcept = default;
  CancelSender& operator=(CancelSender&& other) noexcept {
    close();
    shared_ = std::move(other.shared_);
    return *this;
  }
  CancelSender(const CancelSender&) = delete;
  CancelSender& operator=(const CancelSender&) = delete;
  ~CancelSender() { close(); }

  CancelReceiver receiver() const { return CancelReceiver(shared_); }
  void send_cancel() {
    if (shared_) shared_->store(static_cast<int>(CancelState::Cancelled));
  }

 private:
  // A cancellation already sent stays what the receiver sees.
  void close() {
    if (!shared_) return;
    int open = static_cast<int>(CancelState::Open);
    shared_->compare_exchange_strong(open, static_cast<int>(CancelState::Closed));
    shared_.reset();
  }
  std::shared_ptr<std::atomic<int>> shared_;
};

}  // namespace quill::ui_lib::updates
