#include "tray/tray_state.h"

#include <fmt/format.h>

namespace quill::ui_lib {

TrayStatus tray_status(const TrayFacts& facts) {
  if (!facts.connected) return TrayStatus::Disconnected;
  if (facts.emergencyStop) return TrayStatus::EmergencyStop;
  if (facts.securityCount > 0) return TrayStatus::Attention;
  return TrayStatus::Connected;
}

TrayView tray_view(const TrayFacts& facts, std::uint64_t sequence) {
  TrayView view;
  view.sequence = sequence;
  view.status = tray_status(facts);
  const bool pending = facts.pendingCount > 0;
  const TrayLabels& labels = facts.labels;
  std::string statusText;
  switch (view.status) {
    case TrayStatus::Disconnected:
      view.picture = TrayPicture::Disconnected;
      statusText = labels.disconnected;
      break;
    case TrayStatus::EmergencyStop:
      view.picture = pending ? TrayPicture::EmergencyPending : TrayPicture::Emergency;
      statusText = labels.emergencyStop;
      break;
    case TrayStatus::Attention:
      view.picture = pending ? TrayPicture::AttentionPending : TrayPicture::Attention;
      statusText = labels.attention;
      break;
    case TrayStatus::Connected:
      view.picture = pending ? TrayPicture::ConnectedPending : TrayPicture::Connected;
      statusText = labels.connected;
      break;
  }
  const std::string pendingLine = fmt::format("{} ({})", labels.pendingApprovals, facts.pendingCount);
  const std::string securityLine = fmt::format("{} ({})", labels.securityEvents, facts.securityCount);
  // Counts join the tooltip only while connected and something waits.
  const bool counts = view.status != TrayStatus::Disconnected && (pending || facts.securityCount > 0);
  view.tooltip = counts ? fmt::format("{}\n{}\n{}", statusText, pendingLine, securityLine) : statusText;
  view.pending = {pendingLine, pending};
  view.security = {securityLine, facts.securityCount > 0};
  view.open = labels.open;
  view.exit = labels.exit;
  return view;
}

void Tray::set_presenter(Presenter presenter) {
  std::lock_guard lock(mutex_);
  presenter_ = std::move(presenter);
}

template <typename Change>
void Tray::change(Change&& apply) {
  TrayView view;
  Presenter presenter;
  {
    std::lock_guard lock(mutex_);
    apply(facts_);
    view = tray_view(facts_, ++sequence_);
    presenter = presenter_;
  }
  if (presenter) presenter(view);
}

void Tray::set_labels(TrayLabels labels) {
  change([&](TrayFacts& f) { f.labels = std::move(labels); });
}
void Tray::set_connected(bool connected) {
  change([&](TrayFacts& f) { f.connected = connected; });
}
void Tray::set_pending_count(std::uint32_t count) {
  change([&](TrayFacts& f) { f.pendingCount = count; });
}
void Tray::set_emergency_stop(bool active) {
  change([&](TrayFacts& f) { f.emergencyStop = active; });
}
void Tray::set_security_count(std::uint32_t count) {
  change([&](TrayFacts& f) { f.securityCount = count; });
}

std::pair<std::string, std::string> Tray::hint_texts() const {
  std::lock_guard lock(mutex_);
  return {facts_.labels.hintTitle, facts_.labels.hintBody};
}

TrayView Tray::current_view() const {
  std::lock_guard lock(mutex_);
  return tray_view(facts_, sequence_);
}

bool TrayViewGate::accept(const TrayView& view) {
  std::lock_guard lock(mutex_);
  if (view.sequence <= newest_ && newest_ != 0) return false;
  newest_ = view.sequence;
  return true;
}

}  // namespace quill::ui_lib
