// The check that the process serving a pipe is the running own-process
// service "quillsvc", so that no other program can pose as the service.
#pragma once

#include <optional>

#include "pipe_io/io_error.h"
#include "platform/named_pipe.h"

namespace quill::ui_lib {

inline constexpr char kServerIdentityRefusal[] = "The pipe server is not the running Quillmarrow service.";

// Nothing when the pipe's server process is alive, "quillsvc" is RUNNING as
// SERVICE_WIN32_OWN_PROCESS and its process id is the server's. Otherwise
// the permission-denied error kServerIdentityRefusal, whichever step failed.
std::optional<IoError> verify_pipe_server(const platform::PipeHandle& pipe);

}  // namespace quill::ui_lib
