#include "address_metadata/dns_event_session.h"

#include <cstring>
#include <span>
#include <system_error>

#include "address_metadata/dns_event_records.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "platform/dns_client_events.h"
#include "platform/sync.h"

namespace quill {
namespace {

namespace pf = platform;

constexpr std::u16string_view kSessionName = u"Quillmarrow DNS Client";

// The properties and room for the name behind them, as one buffer.
struct SessionProperties {
  pf::EventTraceProperties properties;
  char16_t name[24] = {};
};
static_assert(sizeof(SessionProperties) == 168);
static_assert(offsetof(SessionProperties, name) == 120);

SessionProperties MakeProperties() {
  SessionProperties buffer;
  pf::EventTraceProperties& p = buffer.properties;
  p.wnode.bufferSize = sizeof(SessionProperties);
  p.wnode.clientContext = 1;  // query performance counter
  p.wnode.flags = pf::WNODE_FLAG_TRACED_GUID;
  p.bufferSize = 64;
  p.minimumBuffers = 4;
  p.maximumBuffers = 16;
  p.logFileMode = pf::EVENT_TRACE_REAL_TIME_MODE;
  p.flushTimer = 1;
  p.loggerNameOffset = offsetof(SessionProperties, name);
  return buffer;
}

}  // namespace

bool DnsEventSession::Start(RecordsCallback callback) {
  Stop();
  callback_ = std::move(callback);

  SessionProperties leftover = MakeProperties();
  if (pf::ControlTraceW(0, kSessionName, &leftover.properties, pf::EVENT_TRACE_CONTROL_STOP) == pf::ERROR_SUCCESS) {
    ServiceLog::Info("Stopped a leftover DNS lookup event session; eventsLost={}", leftover.properties.eventsLost);
  }

  SessionProperties started = MakeProperties();
  pf::TraceHandle session = 0;
  if (const pf::Win32Error error = pf::StartTraceW(&session, kSessionName, &started.properties);
      error != pf::ERROR_SUCCESS) {
    ServiceLog::Warn("Could not start the DNS lookup event session; error={}", error);
    return false;
  }

  pf::EventFilterEventId ids;
  ids.filterIn = 1;
  ids.count = 1;
  ids.events[0] = pf::kDnsQueryCompletedEventId;
  pf::EventFilterDescriptor filter{&ids, sizeof ids, pf::EVENT_FILTER_TYPE_EVENT_ID};
  pf::EnableTraceParameters parameters;
  parameters.version = pf::ENABLE_TRACE_PARAMETERS_VERSION_2;
  parameters.enableFilterDesc = &filter;
  parameters.filterDescCount = 1;
  if (const pf::Win32Error error =
          pf::EnableTraceEx2(session, pf::kDnsClientProvider, pf::EVENT_CONTROL_CODE_ENABLE_PROVIDER,
                             pf::kDnsQueryCompletedLevel, ~0ULL, 0, 0, &parameters);
      error != pf::ERROR_SUCCESS) {
    SessionProperties stop = MakeProperties();
    pf::ControlTraceW(session, {}, &stop.properties, pf::EVENT_TRACE_CONTROL_STOP);
    ServiceLog::Warn("Could not enable DNS lookup events; error={}", error);
    return false;
  }

  pf::EventTraceLogfile logfile;
  logfile.loggerName = kSessionName;
  logfile.processTraceMode = pf::PROCESS_TRACE_MODE_REAL_TIME | pf::PROCESS_TRACE_MODE_EVENT_RECORD;
  logfile.eventRecordCallback = &DnsEventSession::OnEventRecord;
  logfile.context = this;
  pf::Win32Error openError = pf::ERROR_SUCCESS;
  const pf::TraceHandle trace = pf::OpenTraceW(logfile, &openError);
  if (trace == pf::INVALID_PROCESSTRACE_HANDLE) {
    SessionProperties stop = MakeProperties();
    pf::ControlTraceW(session, {}, &stop.properties, pf::EVENT_TRACE_CONTROL_STOP);
    ServiceLog::Warn("Could not open the DNS lookup event session; error={}", openError);
    return false;
  }

  sessionHandle_ = session;
  traceHandle_ = trace;
  stopping_ = false;
  running_ = true;
  processingThread_ = platform::Thread([this, trace] { ProcessThread(trace); });
  ServiceLog::Info("DNS lookup event session started");
  return true;
}

void DnsEventSession::Stop() {
  stopping_ = true;
  if (sessionHandle_ != 0) {
    SessionProperties stop = MakeProperties();
    if (pf::ControlTraceW(sessionHandle_, {}, &stop.properties, pf::EVENT_TRACE_CONTROL_STOP) == pf::ERROR_SUCCESS) {
      ServiceLog::Info("DNS lookup event session stopped; events={} records={} eventsLost={} buffersLost={}",
                       events_.load(), records_.load(), stop.properties.eventsLost,
                       stop.properties.realTimeBuffersLost);
    }
    sessionHandle_ = 0;
  }
  if (traceHandle_ != pf::INVALID_PROCESSTRACE_HANDLE) {
    pf::CloseTrace(traceHandle_);
    traceHandle_ = pf::INVALID_PROCESSTRACE_HANDLE;
  }
  if (processingThread_.Joinable()) {
    if (processingThread_.IsCurrentThread()) {
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
    }
    processingThread_.JoinFor(pf::INFINITE);
  }
  running_ = false;
}

std::optional<DnsEventSession::LossCounters> DnsEventSession::QueryLoss() const {
  if (sessionHandle_ == 0) return std::nullopt;
  SessionProperties query = MakeProperties();
  if (pf::ControlTraceW(sessionHandle_, {}, &query.properties, pf::EVENT_TRACE_CONTROL_QUERY) != pf::ERROR_SUCCESS) {
    return std::nullopt;
  }
  return LossCounters{query.properties.eventsLost, query.properties.realTimeBuffersLost};
}

void DnsEventSession::OnEventRecord(pf::EventRecord* record) {
  static_cast<DnsEventSession*>(record->userContext)->HandleEventRecord(*record);
}

void DnsEventSession::HandleEventRecord(const pf::EventRecord& record) {
  if (record.eventHeader.providerId != pf::kDnsClientProvider ||
      record.eventHeader.eventDescriptor.id != pf::kDnsQueryCompletedEventId) {
    ++ignored_;
    return;
  }
  ++events_;
  try {
    const auto* bytes = static_cast<const std::uint8_t*>(record.userData);
    const std::span<const std::uint8_t> userData =
        bytes == nullptr ? std::span<const std::uint8_t>{} : std::span(bytes, record.userDataLength);
    const std::optional<DnsQueryCompletedEvent> event = ParseDnsQueryCompletedEvent(userData);
    if (!event) {
      ++malformed_;
      return;
    }
    std::vector<IpMetadataRecord> records = DnsQueryEventToRecords(*event, SystemClockToUnixSeconds(SystemClockNow()));
    records_ += records.size();
    if (!records.empty() && callback_) callback_(std::move(records));
  } catch (const std::exception& error) {
    ++malformed_;
    ServiceLog::Debug("Ignored a DNS lookup event: {}", error.what());
  }
}

void DnsEventSession::ProcessThread(pf::TraceHandle trace) {
  const pf::Win32Error status = pf::ProcessTrace(trace);
  running_ = false;
  if (!stopping_) ServiceLog::Warn("DNS lookup event session ended unexpectedly; status={}", status);
}

}  // namespace quill
