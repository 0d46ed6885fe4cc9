// The "apps" requests whose replies carry each application's firewall
// policy view (stored decisions and the temporary grants of the firewall's
// state): the lists, one application with its identity's members, the
// refresh of one, and the removal of applications whose executable is gone.
// On the asking session's reader thread; validation failures throw
// std::invalid_argument with the reply's text.
#pragma once

#include <string>
#include <string_view>

#include "host/firewall_control.h"

namespace quill {

std::string HandleAppsList(FirewallControl& control, std::string_view json);
std::string HandleAppsGetMany(FirewallControl& control, std::string_view json);
std::string HandleAppsGetDetail(FirewallControl& control, std::string_view json);
std::string HandleAppsRefreshOne(FirewallControl& control, std::string_view json);
std::string HandleAppsRemoveDeleted(FirewallControl& control, std::string_view json);

}  // namespace quill
