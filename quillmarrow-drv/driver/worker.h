// The driver's worker thread: wakes on its event or every second, and blocks
// held connections older than 60 seconds.
#pragma once

namespace quill::drv {

// Body of the system thread started by RegisterWfpObjects; ends when
// `workerStop` is set (and the worker event signalled).
void WorkerThread(void* context);

}  // namespace quill::drv
