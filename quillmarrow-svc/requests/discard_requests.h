// The blocked-activity views' reads of the stored discards: the event list
// (one by one or grouped), one event in detail, the window's summary and
// its overview. Each takes the request's JSON text and returns the reply's;
// a failure is thrown and its text becomes the failed reply. On the asking
// session's reader thread, several sessions at once.
//
// Files: discard_list_request.cc, discard_event_detail.cc,
// discard_summary_request.cc, discard_overview_request.cc.
#pragma once

#include <string>
#include <string_view>

namespace quill {

class ServiceRuntime;

// "discards.list": the parameters of ReadDiscardListRequest; {"events":[...],
// "matchedCount":n} or, grouped, {"groups":[{"event","eventCount","packets",
// "firstSeen","lastSeen"}],"matchedCount":n}. matchedCount ignores paging.
std::string HandleDiscardsList(ServiceRuntime& runtime, std::string_view json);

// "discards.get_event_detail": "id"; throws "discard event not found".
std::string HandleDiscardsGetEventDetail(ServiceRuntime& runtime, std::string_view json);

// "discards.get_summary": "windowSeconds" (default 86400, clamped to
// 300..172800). The database's summary is reused for 15 s of the service's
// steady clock while the window and the discard change counter stay.
std::string HandleDiscardsGetSummary(ServiceRuntime& runtime, std::string_view json);

// "discards.get_overview": "windowSeconds" as above, "regenerateAll"
// (default false). Classifies the window's pending events (all with
// regenerateAll) and prunes before it reads the overview.
std::string HandleDiscardsGetOverview(ServiceRuntime& runtime, std::string_view json);

}  // namespace quill
