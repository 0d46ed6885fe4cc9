// The notification-area icon's state (the tray lock guards it) and what a
// refresh shows: the status, the picture, the tooltip and the menu texts.
//
// Every change takes a fresh sequence number under the lock and the
// refresh carries the view computed with it; the presenter applies a view
// only when its number is newer than the last one applied, so a refresh
// that was overtaken by a later change never wins. Qt-free; any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tray/tray_labels.h"

namespace quill::ui_lib {

inline constexpr char kTrayLogTarget[] = "quillmarrow_ui_lib::tray";

enum class TrayStatus { Disconnected, EmergencyStop, Attention, Connected };

enum class TrayPicture {
  Connected,
  ConnectedPending,
  Disconnected,
  Emergency,
  EmergencyPending,
  Attention,
  AttentionPending,
};

struct TrayMenuEntry {
  std::string text;
  bool enabled = true;
};

// One complete, consistent picture of the state.
struct TrayView {
  std::uint64_t sequence = 0;
  TrayStatus status = TrayStatus::Disconnected;
  TrayPicture picture = TrayPicture::Disconnected;
  std::string tooltip;
  TrayMenuEntry pending;
  TrayMenuEntry security;
  std::string open;
  std::string exit;
};

struct TrayFacts {
  TrayLabels labels;
  std::uint32_t pendingCount = 0;
  std::uint32_t securityCount = 0;
  bool connected = false;
  bool emergencyStop = false;
};

TrayStatus tray_status(const TrayFacts& facts);
TrayView tray_view(const TrayFacts& facts, std::uint64_t sequence);

class Tray {
 public:
  // Receives each view after the change that made it, outside the lock.
  using Presenter = std::function<void(const TrayView&)>;

  void set_presenter(Presenter presenter);

  void set_labels(TrayLabels labels);
  void set_connected(bool connected);
  void set_pending_count(std::uint32_t count);
  void set_emergency_stop(bool active);
  void set_security_count(std::uint32_t count);

  // The hint toast's title and body.
  std::pair<std::string, std::string> hint_texts() const;
  TrayView current_view() const;

 private:
  template <typename Change>
  void change(Change&& apply);

  mutable std::mutex mutex_;
  TrayFacts facts_;             // guarded by mutex_
  std::uint64_t sequence_ = 0;  // guarded by mutex_
  Presenter presenter_;         // guarded by mutex_
};

// Applies views in sequence order: a view older than the newest applied is
// dropped. Any thread.
class TrayViewGate {
 public:
  // True when `view` is newer than every view accepted before.
  bool accept(const TrayView& view);

 private:
  std::mutex mutex_;
  std::uint64_t newest_ = 0;  // guarded by mutex_
};

}  // namespace quill::ui_lib
