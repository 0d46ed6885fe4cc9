// The process-wide pipe I/O thread: completes pending pipe operations that
// nobody waits for through GetOverlappedResult. An operation is handed over
// when it becomes pending and taken over once it is still unclaimed after a
// grace of about 10 ms; the thread then waits for its socket with epoll.
#pragma once

#include <memory>

#include "platform/pipe_io.h"

namespace quill::platform {

// Hands `operation` to the thread (started on first use).
void WatchPipeOperation(const std::shared_ptr<PipeOperation>& operation);
// Makes the thread look for cancelled operations among those it completes.
void WakePipeIoThread();

}  // namespace quill::platform
