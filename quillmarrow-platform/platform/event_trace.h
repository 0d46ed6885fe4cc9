// Event Tracing for Windows, as far as a real-time consumer of one provider
// needs it: StartTraceW, ControlTraceW (query, stop), EnableTraceEx2 with an
// event-id filter, OpenTraceW, ProcessTrace and CloseTrace, with the
// platform's structure layouts and codes.
//
// Simulated: sessions live in a table of the process, by name (a session
// started and not stopped stays, as one left over from an ended process
// would). What providers write reaches the table through
// InjectTraceEvent (tests; see platform/dns_client_events.h for the DNS
// client's event 3008); each running session that enabled the provider at
// the event's level, and whose event-id filter lets it through, queues it
// for its real-time consumers. A session holds at most MaximumBuffers x
// BufferSize KB of queued user data; beyond that events are lost and
// counted in EventsLost. EndTraceSession makes a session die as when the
// system ends it. StartTraceW, EnableTraceEx2 and OpenTraceW fail with an
// injected fault (platform/fault_injection.h, operations etw::k*). Thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/guid.h"
#include "platform/status.h"

namespace quill::platform {

using TraceHandle = std::uint64_t;  // TRACEHANDLE / PROCESSTRACE_HANDLE
inline constexpr TraceHandle INVALID_PROCESSTRACE_HANDLE = ~0ULL;

inline constexpr Win32Error ERROR_BAD_LENGTH = 24;
inline constexpr Win32Error ERROR_WMI_INSTANCE_NOT_FOUND = 4201;

inline constexpr std::uint32_t EVENT_TRACE_CONTROL_QUERY = 0;
inline constexpr std::uint32_t EVENT_TRACE_CONTROL_STOP = 1;
inline constexpr std::uint32_t EVENT_TRACE_REAL_TIME_MODE = 0x00000100;
inline constexpr std::uint32_t WNODE_FLAG_TRACED_GUID = 0x00020000;
inline constexpr std::uint32_t EVENT_CONTROL_CODE_DISABLE_PROVIDER = 0;
inline constexpr std::uint32_t EVENT_CONTROL_CODE_ENABLE_PROVIDER = 1;
inline constexpr std::uint32_t ENABLE_TRACE_PARAMETERS_VERSION_2 = 2;
inline constexpr std::uint32_t EVENT_FILTER_TYPE_EVENT_ID = 0x80000200;
inline constexpr std::uint32_t PROCESS_TRACE_MODE_REAL_TIME = 0x00000100;
inline constexpr std::uint32_t PROCESS_TRACE_MODE_EVENT_RECORD = 0x10000000;

namespace etw {
inline constexpr std::string_view kStartTrace = "etw.start";
inline constexpr std::string_view kEnableTrace = "etw.enable";
inline constexpr std::string_view kOpenTrace = "etw.open";
}  // namespace etw

// WNODE_HEADER.
struct WnodeHeader {
  std::uint32_t bufferSize = 0;  // bytes of the whole properties buffer
  std::uint32_t providerId = 0;
  std::uint64_t historicalContext = 0;
  std::int64_t timeStamp = 0;
  Guid guid;
  std::uint32_t clientContext = 0;  // clock type: 1 query performance counter
  std::uint32_t flags = 0;
};
static_assert(sizeof(WnodeHeader) == 48);

// EVENT_TRACE_PROPERTIES; the session name follows at loggerNameOffset
// inside the caller's buffer of wnode.bufferSize bytes.
struct EventTraceProperties {
  WnodeHeader wnode;
  std::uint32_t bufferSize = 0;  // KB
  std::uint32_t minimumBuffers = 0;
  std::uint32_t maximumBuffers = 0;
  std::uint32_t maximumFileSize = 0;
  std::uint32_t logFileMode = 0;
  std::uint32_t flushTimer = 0;  // seconds
  std::uint32_t enableFlags = 0;
  std::int32_t ageLimit = 0;
  std::uint32_t numberOfBuffers = 0;
  std::uint32_t freeBuffers = 0;
  std::uint32_t eventsLost = 0;
  std::uint32_t buffersWritten = 0;
  std::uint32_t logBuffersLost = 0;
  std::uint32_t realTimeBuffersLost = 0;
  std::uint64_t loggerThreadId = 0;
  std::uint32_t logFileNameOffset = 0;
  std::uint32_t loggerNameOffset = 0;
};
static_assert(sizeof(EventTraceProperties) == 120);

// EVENT_FILTER_DESCRIPTOR and the EVENT_FILTER_EVENT_ID it points to.
struct EventFilterDescriptor {
  const void* ptr = nullptr;
  std::uint32_t size = 0;
  std::uint32_t type = 0;
};
static_assert(sizeof(EventFilterDescriptor) == 16);

#pragma pack(push, 1)
struct EventFilterEventId {
  std::uint8_t filterIn = 1;  // 1: only these ids; 0: all but these
  std::uint8_t reserved = 0;
  std::uint16_t count = 0;
  std::uint16_t events[1] = {};  // `count` ids
};
#pragma pack(pop)
static_assert(sizeof(EventFilterEventId) == 6);

// ENABLE_TRACE_PARAMETERS.
struct EnableTraceParameters {
  std::uint32_t version = ENABLE_TRACE_PARAMETERS_VERSION_2;
  std::uint32_t enableProperty = 0;
  std::uint32_t controlFlags = 0;
  Guid sourceId;
  const EventFilterDescriptor* enableFilterDesc = nullptr;
  std::uint32_t filterDescCount = 0;
};

// EVENT_DESCRIPTOR.
struct EventDescriptor {
  std::uint16_t id = 0;
  std::uint8_t version = 0;
  std::uint8_t channel = 0;
  std::uint8_t level = 0;
  std::uint8_t opcode = 0;
  std::uint16_t task = 0;
  std::uint64_t keyword = 0;
};
static_assert(sizeof(EventDescriptor) == 16);

// EVENT_HEADER, the fields a consumer reads.
struct EventHeader {
  std::uint32_t threadId = 0;
  std::uint32_t processId = 0;
  std::int64_t timeStamp = 0;
  Guid providerId;
  EventDescriptor eventDescriptor;
};

// EVENT_RECORD; userData lives for the callback.
struct EventRecord {
  EventHeader eventHeader;
  std::uint16_t userDataLength = 0;
  const void* userData = nullptr;
  void* userContext = nullptr;
};

using EventRecordCallback = void (*)(EventRecord* record);

// EVENT_TRACE_LOGFILEW, the real-time fields.
struct EventTraceLogfile {
  std::u16string_view loggerName;
  std::uint32_t processTraceMode = 0;
  EventRecordCallback eventRecordCallback = nullptr;
  void* context = nullptr;
};

// StartTraceW. ERROR_ALREADY_EXISTS when a session of the name runs;
// ERROR_BAD_LENGTH when wnode.bufferSize is below the structure;
// ERROR_INVALID_PARAMETER for a mode other than real time or an empty name.
// Writes the name into the buffer when it has room at loggerNameOffset.
Win32Error StartTraceW(TraceHandle* session, std::u16string_view name, EventTraceProperties* properties);

// ControlTraceW by handle (non-zero) or else by name. QUERY fills the
// counters (eventsLost, realTimeBuffersLost, buffer settings); STOP fills
// them too, then ends the session: its consumers' ProcessTrace return
// ERROR_SUCCESS. ERROR_WMI_INSTANCE_NOT_FOUND when no such session runs.
Win32Error ControlTraceW(TraceHandle session, std::u16string_view name, EventTraceProperties* properties,
                         std::uint32_t controlCode);

// EnableTraceEx2 on a running session: enable (with level, keywords and an
// optional EVENT_FILTER_TYPE_EVENT_ID filter) or disable a provider.
Win32Error EnableTraceEx2(TraceHandle session, const Guid& provider, std::uint32_t controlCode, std::uint8_t level,
                          std::uint64_t matchAnyKeyword, std::uint64_t matchAllKeyword, std::uint32_t timeoutMs,
                          const EnableTraceParameters* parameters);

// OpenTraceW for a real-time session by name with an event-record callback;
// INVALID_PROCESSTRACE_HANDLE and *lastError (GetLastError) on failure
// (ERROR_WMI_INSTANCE_NOT_FOUND, ERROR_INVALID_PARAMETER).
TraceHandle OpenTraceW(const EventTraceLogfile& logfile, Win32Error* lastError);

// ProcessTrace of one real-time handle: calls the callback on this thread
// for each event until the session ends (ERROR_SUCCESS when stopped, the
// status EndTraceSession gave when it died) or CloseTrace is called
// (ERROR_CANCELLED). ERROR_INVALID_HANDLE for an unknown handle.
Win32Error ProcessTrace(TraceHandle trace);

// CloseTrace: ProcessTrace on it returns; the handle is gone.
Win32Error CloseTrace(TraceHandle trace);

// Simulation. A provider writes an event: every session that takes it
// queues a copy. Returns how many sessions took it.
std::size_t InjectTraceEvent(const Guid& provider, const EventDescriptor& descriptor,
                             const std::vector<std::uint8_t>& userData);
// The system ends the session of the name: its ProcessTrace calls return
// `processStatus`. False when no such session runs.
bool EndTraceSession(std::u16string_view name, Win32Error processStatus);
// Whether a session of the name runs.
bool TraceSessionRunning(std::u16string_view name);

}  // namespace quill::platform
