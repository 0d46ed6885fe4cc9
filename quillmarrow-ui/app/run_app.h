// The program: reads "--minimized", creates the service client, builds the
// application context on a thread with an 8 MiB stack, registers the
// frontend's scheme, then runs the set-up and the event loop. A second
// start hands over to the running instance and ends with 0.
#pragma once

namespace quill::ui_lib {

// Returns the process's exit code: 0, or 101 for a failed start.
int run_app(int argc, char** argv);

}  // namespace quill::ui_lib
