// Address texts as the frontend sends them.
#pragma once

#include <string_view>

namespace quill::ui_lib::service_client {

// True for an IPv4 address in dotted decimal (four parts 0-255, no leading
// zeros) or an IPv6 address in its standard text form (an IPv4 tail
// allowed); false for brackets, a zone, a port or surrounding space.
bool is_ip_address_text(std::string_view text);

}  // namespace quill::ui_lib::service_client
