// The ten texts of the notification-area icon and menu, sent by the
// frontend in the user's language (English until then). Qt-free.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>

#include "lib/record_readers.h"

namespace quill::ui_lib {

struct TrayLabels {
  std::string open = "Open Quillmarrow";
  std::string exit = "Exit Quillmarrow";
  std::string pendingApprovals = "Connection requests";
  std::string securityEvents = "Security events";
  std::string connected = "Protection active";
  std::string disconnected = "Quillmarrow disconnected";
  std::string emergencyStop = "Emergency stop - all traffic blocked";
  std::string attention = "Waiting for your attention";
  std::string hintTitle = "Quillmarrow is still running";
  std::string hintBody = "The window closed but protection stays on. Open Quillmarrow from the notification area.";

  static TrayLabels english_defaults() { return {}; }
  // From the reader's object form (see tray_label_fields).
  static TrayLabels from_json(const nlohmann::json& object);
  bool operator==(const TrayLabels&) const = default;
};

// The record's ten keys in their order, all required strings.
std::span<const RecordField> tray_label_fields();

}  // namespace quill::ui_lib
