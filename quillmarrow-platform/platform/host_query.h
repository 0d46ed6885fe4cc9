// One question to quillhost on a connection of its own (host_protocol.md):
// the request goes out with id 1 and the answer counts when it carries that
// id and an error code. quillhost answers from memory; one that stays silent
// for 5 s is not waited for.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "platform/error.h"

namespace quill::platform::host_protocol {

// ERROR_SUCCESS with the answer in *reply when quillhost answered 0, else
// its error; ERROR_TIMEOUT for silence, ERROR_INVALID_DATA for something
// that is not an answer, the connection's error when there is none.
Win32Error AskHostOnce(const std::string& socketPath, nlohmann::json request, nlohmann::json* reply);

// SO_RCVTIMEO of a socket, in whole seconds (0: wait without limit).
void SetReceiveTimeout(int socket, long seconds);

}  // namespace quill::platform::host_protocol
