// The one body that sends several requests: a realtime snapshot ("QMRT")
// fetched page by page from "realtime.snapshot", checked and finished.
#pragma once

#include "commands/command_types.h"
#include "commands/native_checks.h"
#include "commands/service_requests.h"

namespace quill::ui_lib::commands {

inline constexpr char kRealtimeSelectionChanged[] = "Realtime selection changed during download";

// Asks for the first page with the selection, then for each further page
// with {"token":T,"offset":N} (T from the first page's header, N the rows
// held) until the header's total is reached, and resolves with the finished
// snapshot (realtime::decode_realtime_snapshot). Every page header must name
// the selected zone and view kind (4 for connections, 2 for applications),
// else kRealtimeSelectionChanged. A failed request, page or snapshot check
// ends the download with its sentence; nothing partial is returned. Every
// page adds at least one row (the page check refuses an empty one before the
// end), so a download takes at most as many requests as it has rows.
CommandOutcome download_realtime_snapshot(ServiceRequests& service, const RealtimeSelection& selection);

}  // namespace quill::ui_lib::commands
