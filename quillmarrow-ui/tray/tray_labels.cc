#include "tray/tray_labels.h"

#include <nlohmann/json.hpp>

namespace quill::ui_lib {

namespace {

constexpr RecordField kFields[] = {
    {"open", FieldKind::Text},         {"exit", FieldKind::Text},          {"pendingApprovals", FieldKind::Text},
    {"securityEvents", FieldKind::Text}, {"connected", FieldKind::Text},   {"disconnected", FieldKind::Text},
    {"emergencyStop", FieldKind::Text}, {"attention", FieldKind::Text},    {"hintTitle", FieldKind::Text},
    {"hintBody", FieldKind::Text},
};

}  // namespace

std::span<const RecordField> tray_label_fields() { return kFields; }

TrayLabels TrayLabels::from_json(const nlohmann::json& object) {
  TrayLabels labels;
  std::string* fields[] = {&labels.open,      &labels.exit,         &labels.pendingApprovals, &labels.securityEvents,
                           &labels.connected, &labels.disconnected, &labels.emergencyStop,    &labels.attention,
                           &labels.hintTitle, &labels.hintBody};
  for (std::size_t i = 0; i < std::size(kFields); ++i) *fields[i] = object.at(kFields[i].key).get<std::string>();
  return labels;
}

}  // namespace quill::ui_lib
