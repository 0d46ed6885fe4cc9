// The users group of the UI methods.
#pragma once

#include <string>

namespace quill {

class ServiceRuntime;

// "users.refresh_names": looks every SID of the stored connection statistics
// up again and drops the cached reports, so that they show the new names.
// The counts as one JSON object. Throws what the database throws.
std::string HandleUsersRefreshNames(ServiceRuntime& runtime);

}  // namespace quill
