// Request ids: random version-4 UUIDs in their 36-character lower-case text.
#pragma once

#include <string>

namespace quill::ui_lib::service_client {

// Drawn from OpenSSL's cryptographic generator; throws std::runtime_error
// when it has no entropy.
std::string new_request_id();

}  // namespace quill::ui_lib::service_client
