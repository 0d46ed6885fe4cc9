// Whether the process serving the browser pipe is the running service
// "quillsvc": before the host sends a byte, the pipe's server process must be
// alive and be the process of the own-process service "quillsvc" that the
// service manager reports running.
#pragma once

#include "platform/named_pipe.h"

namespace quill::browserhost {

// False when any step fails: the server's pid, opening its process, the
// service manager's status of "quillsvc", the process still running, the
// state, the service type and the pid compared.
bool IsRunningServicePipeServer(const platform::PipeHandle& pipe);

}  // namespace quill::browserhost
