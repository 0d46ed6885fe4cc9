// The event-trace stand-in: sessions by name, provider and event-id
// filters, a consumer that sees the session end, and the counters.
#include <gtest/gtest.h>

#include <thread>

#include "platform/dns_client_events.h"
#include "platform/event_trace.h"

namespace quill::platform {
namespace {

constexpr std::u16string_view kName = u"Event Trace Test";

struct Buffer {
  EventTraceProperties properties;
  char16_t name[32] = {};
};

Buffer Properties() {
  Buffer buffer;
  buffer.properties.wnode.bufferSize = sizeof buffer;
  buffer.properties.logFileMode = EVENT_TRACE_REAL_TIME_MODE;
  buffer.properties.bufferSize = 1;
  buffer.properties.maximumBuffers = 1;
  buffer.properties.loggerNameOffset = sizeof(EventTraceProperties);
  return buffer;
}

struct Seen {
  std::vector<std::uint16_t> ids;
  static void Record(EventRecord* record) {
    static_cast<Seen*>(record->userContext)->ids.push_back(record->eventHeader.eventDescriptor.id);
  }
};

TEST(EventTraceTest, SessionLifecycleFiltersAndEnd) {
  Buffer start = Properties();
  TraceHandle session = 0;
  ASSERT_EQ(StartTraceW(&session, kName, &start.properties), ERROR_SUCCESS);
  EXPECT_EQ(std::u16string(start.name), kName);
  TraceHandle second = 0;
  EXPECT_EQ(StartTraceW(&second, kName, &start.properties), ERROR_ALREADY_EXISTS);

  EventFilterEventId ids;
  ids.count = 1;
  ids.events[0] = kDnsQueryCompletedEventId;
  EventFilterDescriptor filter{&ids, sizeof ids, EVENT_FILTER_TYPE_EVENT_ID};
  EnableTraceParameters parameters;
  parameters.enableFilterDesc = &filter;
  parameters.filterDescCount = 1;
  ASSERT_EQ(EnableTraceEx2(session, kDnsClientProvider, EVENT_CONTROL_CODE_ENABLE_PROVIDER, 4, ~0ULL, 0, 0,
                           &parameters),
            ERROR_SUCCESS);

  // Before a consumer opens it, events are lost and counted.
  EXPECT_EQ(WriteDnsClientEvent({1, 2}), 1u);
  Seen seen;
  EventTraceLogfile logfile{kName, PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD, &Seen::Record,
                            &seen};
  const TraceHandle trace = OpenTraceW(logfile, nullptr);
  ASSERT_NE(trace, INVALID_PROCESSTRACE_HANDLE);
  EXPECT_EQ(WriteDnsClientEvent({1, 2}), 1u);
  EXPECT_EQ(WriteDnsClientEvent({1, 2}, 3009), 0u);
  EXPECT_EQ(InjectTraceEvent(Guid{1}, EventDescriptor{kDnsQueryCompletedEventId}, {}), 0u);
  // Beyond MaximumBuffers x BufferSize KB of queued data events are lost.
  EXPECT_EQ(WriteDnsClientEvent(std::vector<std::uint8_t>(1024, 0)), 1u);

  Buffer query = Properties();
  ASSERT_EQ(ControlTraceW(0, kName, &query.properties, EVENT_TRACE_CONTROL_QUERY), ERROR_SUCCESS);
  EXPECT_EQ(query.properties.eventsLost, 2u);

  Win32Error status = ERROR_GEN_FAILURE;
  std::thread consumer([&] { status = ProcessTrace(trace); });
  ASSERT_TRUE(EndTraceSession(kName, ERROR_WMI_INSTANCE_NOT_FOUND));
  consumer.join();
  EXPECT_EQ(status, ERROR_WMI_INSTANCE_NOT_FOUND);
  EXPECT_EQ(seen.ids, std::vector<std::uint16_t>{kDnsQueryCompletedEventId});
  EXPECT_FALSE(TraceSessionRunning(kName));
  EXPECT_EQ(ControlTraceW(0, kName, &query.properties, EVENT_TRACE_CONTROL_STOP), ERROR_WMI_INSTANCE_NOT_FOUND);
  EXPECT_EQ(CloseTrace(trace), ERROR_SUCCESS);
  EXPECT_EQ(CloseTrace(trace), ERROR_INVALID_HANDLE);
}

TEST(EventTraceTest, StopEndsProcessingAndCloseCancelsIt) {
  Buffer start = Properties();
  TraceHandle session = 0;
  ASSERT_EQ(StartTraceW(&session, kName, &start.properties), ERROR_SUCCESS);
  Seen seen;
  EventTraceLogfile logfile{kName, PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD, &Seen::Record,
                            &seen};
  const TraceHandle first = OpenTraceW(logfile, nullptr);
  Win32Error stopped = ERROR_GEN_FAILURE;
  std::thread consumer([&] { stopped = ProcessTrace(first); });
  Buffer stop = Properties();
  ASSERT_EQ(ControlTraceW(session, {}, &stop.properties, EVENT_TRACE_CONTROL_STOP), ERROR_SUCCESS);
  consumer.join();
  EXPECT_EQ(stopped, ERROR_SUCCESS);
  CloseTrace(first);

  ASSERT_EQ(StartTraceW(&session, kName, &start.properties), ERROR_SUCCESS);
  const TraceHandle second = OpenTraceW(logfile, nullptr);
  Win32Error closed = ERROR_GEN_FAILURE;
  std::thread closing([&] { closed = ProcessTrace(second); });
  // Close from another thread while it may or may not have begun.
  EXPECT_EQ(CloseTrace(second), ERROR_SUCCESS);
  closing.join();
  EXPECT_TRUE(closed == ERROR_CANCELLED || closed == ERROR_INVALID_HANDLE);
  ASSERT_EQ(ControlTraceW(session, {}, &stop.properties, EVENT_TRACE_CONTROL_STOP), ERROR_SUCCESS);
}

TEST(EventTraceTest, BadArgumentsAreRefused) {
  Buffer start = Properties();
  TraceHandle session = 0;
  start.properties.wnode.bufferSize = 100;
  EXPECT_EQ(StartTraceW(&session, kName, &start.properties), ERROR_BAD_LENGTH);
  start = Properties();
  start.properties.logFileMode = 0;
  EXPECT_EQ(StartTraceW(&session, kName, &start.properties), ERROR_INVALID_PARAMETER);
  Win32Error error = ERROR_SUCCESS;
  EventTraceLogfile logfile{u"No Such Session", PROCESS_TRACE_MODE_REAL_TIME | PROCESS_TRACE_MODE_EVENT_RECORD,
                            &Seen::Record, nullptr};
  EXPECT_EQ(OpenTraceW(logfile, &error), INVALID_PROCESSTRACE_HANDLE);
  EXPECT_EQ(error, ERROR_WMI_INSTANCE_NOT_FOUND);
  EXPECT_EQ(ProcessTrace(12345), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace quill::platform
