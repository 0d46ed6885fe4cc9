#include "config/firewall_rule.h"

#include "common/dos_device_path.h"

namespace quill {

bool FirewallRule::NormalizeAppPath() {
  std::u16string normalized = NtPathToDosPath(appPath);
  if (normalized == appPath) return false;
  appPath = std::move(normalized);
  return true;
}

}  // namespace quill
