#include "platform/event_trace.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/dns_client_host.h"
#include "platform/fault_injection.h"

namespace quill::platform {
namespace {

struct QueuedEvent {
  Guid provider;
  EventDescriptor descriptor;
  std::vector<std::uint8_t> userData;
};

struct Consumer {
  TraceHandle handle = 0;
  EventRecordCallback callback = nullptr;
  void* context = nullptr;
  std::deque<QueuedEvent> queue;
  std::size_t queuedBytes = 0;
  bool closed = false;
  bool ended = false;
  Win32Error endStatus = ERROR_SUCCESS;
  std::condition_variable changed;
};

struct EnabledProvider {
  Guid provider;
  std::uint8_t level = 0;
  std::uint64_t matchAny = 0;
  std::uint64_t matchAll = 0;
  bool filtered = false;
  bool filterIn = true;
  std::vector<std::uint16_t> eventIds;

  bool Takes(const Guid& from, const EventDescriptor& event) const {
    if (from != provider) return false;
    if (level != 0 && event.level > level) return false;
    if (event.keyword != 0 && matchAny != 0 &&
        ((event.keyword & matchAny) == 0 || (event.keyword & matchAll) != matchAll)) {
      return false;
    }
    if (!filtered) return true;
    const bool listed = std::find(eventIds.begin(), eventIds.end(), event.id) != eventIds.end();
    return listed == filterIn;
  }
};

struct Session {
  std::u16string name;
  TraceHandle handle = 0;
  EventTraceProperties settings;
  std::vector<EnabledProvider> providers;
  std::vector<std::shared_ptr<Consumer>> consumers;
  std::uint32_t eventsLost = 0;
};

struct TraceTable {
  std::mutex mutex;
  std::map<std::u16string, std::shared_ptr<Session>, std::less<>> sessions;  // mutex
  std::map<TraceHandle, std::shared_ptr<Consumer>> consumers;                // mutex
  TraceHandle nextSession = 1;                                                // mutex
  TraceHandle nextTrace = 1;                                                  // mutex
};

TraceTable& Table() {
  static TraceTable table;
  return table;
}

std::shared_ptr<Session> FindSessionLocked(TraceTable& table, TraceHandle handle, std::u16string_view name) {
  for (const auto& [sessionName, session] : table.sessions) {
    if (handle != 0 ? session->handle == handle : sessionName == name) return session;
  }
  return nullptr;
}

// The name goes into the caller's buffer when it has room for it.
void WriteName(EventTraceProperties* properties, std::u16string_view name) {
  const std::size_t offset = properties->loggerNameOffset;
  const std::size_t bytes = (name.size() + 1) * sizeof(char16_t);
  if (offset < sizeof(EventTraceProperties) || offset + bytes > properties->wnode.bufferSize) return;
  auto* at = reinterpret_cast<unsigned char*>(properties) + offset;
  std::memcpy(at, name.data(), name.size() * sizeof(char16_t));
  std::memset(at + name.size() * sizeof(char16_t), 0, sizeof(char16_t));
}

void FillCounters(const Session& session, EventTraceProperties* properties) {
  properties->bufferSize = session.settings.bufferSize;
  properties->minimumBuffers = session.settings.minimumBuffers;
  properties->maximumBuffers = session.settings.maximumBuffers;
  properties->logFileMode = session.settings.logFileMode;
  properties->flushTimer = session.settings.flushTimer;
  properties->eventsLost = session.eventsLost;
  properties->realTimeBuffersLost = 0;
  properties->numberOfBuffers = session.settings.minimumBuffers;
  WriteName(properties, session.name);
}

void EndSessionLocked(TraceTable& table, const std::shared_ptr<Session>& session, Win32Error status) {
  for (const auto& consumer : session->consumers) {
    consumer->ended = true;
    consumer->endStatus = status;
    consumer->changed.notify_all();
  }
  table.sessions.erase(session->name);
}

std::vector<std::uint16_t> FilterIds(const EventFilterDescriptor& descriptor, bool* filterIn) {
  std::vector<std::uint16_t> ids;
  if (descriptor.ptr == nullptr || descriptor.size < 4) return ids;
  const auto* bytes = static_cast<const unsigned char*>(descriptor.ptr);
  *filterIn = bytes[0] != 0;
  std::uint16_t count = 0;
  std::memcpy(&count, bytes + 2, sizeof count);
  for (std::uint16_t i = 0; i < count && 4u + 2u * (i + 1u) <= descriptor.size; ++i) {
    std::uint16_t id = 0;
    std::memcpy(&id, bytes + 4 + 2 * i, sizeof id);
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

Win32Error StartTraceW(TraceHandle* session, std::u16string_view name, EventTraceProperties* properties) {
  if (session == nullptr || properties == nullptr || name.empty()) return ERROR_INVALID_PARAMETER;
  if (properties->wnode.bufferSize < sizeof(EventTraceProperties)) return ERROR_BAD_LENGTH;
  if ((properties->logFileMode & EVENT_TRACE_REAL_TIME_MODE) == 0) return ERROR_INVALID_PARAMETER;
  if (const Win32Error fault = InjectedFault(etw::kStartTrace, name); fault != ERROR_SUCCESS) return fault;
  TraceTable& table = Table();
  std::lock_guard lock(table.mutex);
  if (table.sessions.contains(name)) return ERROR_ALREADY_EXISTS;
  auto created = std::make_shared<Session>();
  created->name = std::u16string(name);
  created->handle = table.nextSession++;
  created->settings = *properties;
  table.sessions.emplace(created->name, created);
  *session = created->handle;
  WriteName(properties, name);
  return ERROR_SUCCESS;
}

Win32Error ControlTraceW(TraceHandle session, std::u16string_view name, EventTraceProperties* properties,
                         std::uint32_t controlCode) {
  if (properties == nullptr) return ERROR_INVALID_PARAMETER;
  if (properties->wnode.bufferSize < sizeof(EventTraceProperties)) return ERROR_BAD_LENGTH;
  if (controlCode != EVENT_TRACE_CONTROL_QUERY && controlCode != EVENT_TRACE_CONTROL_STOP) {
    return ERROR_INVALID_PARAMETER;
  }
  TraceTable& table = Table();
  std::lock_guard lock(table.mutex);
  const std::shared_ptr<Session> found = FindSessionLocked(table, session, name);
  if (!found) return ERROR_WMI_INSTANCE_NOT_FOUND;
  FillCounters(*found, properties);
  if (controlCode == EVENT_TRACE_CONTROL_STOP) EndSessionLocked(table, found, ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

Win32Error EnableTraceEx2(TraceHandle session, const Guid& provider, std::uint32_t controlCode, std::uint8_t level,
                          std::uint64_t matchAnyKeyword, std::uint64_t matchAllKeyword, std::uint32_t,
                          const EnableTraceParameters* parameters) {
  if (session == 0) return ERROR_INVALID_PARAMETER;
  if (controlCode != EVENT_CONTROL_CODE_ENABLE_PROVIDER && controlCode != EVENT_CONTROL_CODE_DISABLE_PROVIDER) {
    return ERROR_INVALID_PARAMETER;
  }
  if (const Win32Error fault = InjectedFault(etw::kEnableTrace, {}); fault != ERROR_SUCCESS) return fault;
  EnabledProvider enabled{provider, level, matchAnyKeyword, matchAllKeyword, false, true, {}};
  if (parameters != nullptr) {
    if (parameters->version != ENABLE_TRACE_PARAMETERS_VERSION_2) return ERROR_INVALID_PARAMETER;
    if (parameters->filterDescCount > 0 && parameters->enableFilterDesc == nullptr) return ERROR_INVALID_PARAMETER;
    for (std::uint32_t i = 0; i < parameters->filterDescCount; ++i) {
      const EventFilterDescriptor& descriptor = parameters->enableFilterDesc[i];
      if (descriptor.type != EVENT_FILTER_TYPE_EVENT_ID) return ERROR_NOT_SUPPORTED;
      if (descriptor.size < 4) return ERROR_INVALID_PARAMETER;
      enabled.filtered = true;
      enabled.eventIds = FilterIds(descriptor, &enabled.filterIn);
    }
  }
  TraceTable& table = Table();
  {
    std::lock_guard lock(table.mutex);
    const std::shared_ptr<Session> found = FindSessionLocked(table, session, {});
    if (!found) return ERROR_INVALID_HANDLE;
    std::erase_if(found->providers, [&](const EnabledProvider& entry) { return entry.provider == provider; });
    if (controlCode != EVENT_CONTROL_CODE_ENABLE_PROVIDER) return ERROR_SUCCESS;
    found->providers.push_back(std::move(enabled));
  }
  // The machine's providers write into the sessions of its processes; the
  // watch delivers through the table, so it starts outside its lock.
  EnsureMachineTraceEventWatch();
  return ERROR_SUCCESS;
}

TraceHandle OpenTraceW(const EventTraceLogfile& logfile, Win32Error* lastError) {
  Win32Error ignored = ERROR_SUCCESS;
  Win32Error& error = lastError != nullptr ? *lastError : ignored;
  if ((logfile.processTraceMode & PROCESS_TRACE_MODE_REAL_TIME) == 0 ||
      (logfile.processTraceMode & PROCESS_TRACE_MODE_EVENT_RECORD) == 0 || logfile.eventRecordCallback == nullptr) {
    error = ERROR_INVALID_PARAMETER;
    return INVALID_PROCESSTRACE_HANDLE;
  }
  if (const Win32Error fault = InjectedFault(etw::kOpenTrace, logfile.loggerName); fault != ERROR_SUCCESS) {
    error = fault;
    return INVALID_PROCESSTRACE_HANDLE;
  }
  TraceTable& table = Table();
  std::lock_guard lock(table.mutex);
  const std::shared_ptr<Session> found = FindSessionLocked(table, 0, logfile.loggerName);
  if (!found) {
    error = ERROR_WMI_INSTANCE_NOT_FOUND;
    return INVALID_PROCESSTRACE_HANDLE;
  }
  auto consumer = std::make_shared<Consumer>();
  consumer->handle = table.nextTrace++;
  consumer->callback = logfile.eventRecordCallback;
  consumer->context = logfile.context;
  found->consumers.push_back(consumer);
  table.consumers.emplace(consumer->handle, consumer);
  return consumer->handle;
}

Win32Error ProcessTrace(TraceHandle trace) {
  TraceTable& table = Table();
  std::unique_lock lock(table.mutex);
  const auto found = table.consumers.find(trace);
  if (found == table.consumers.end()) return ERROR_INVALID_HANDLE;
  const std::shared_ptr<Consumer> consumer = found->second;
  for (;;) {
    consumer->changed.wait(lock, [&] { return consumer->closed || consumer->ended || !consumer->queue.empty(); });
    if (consumer->closed) return ERROR_CANCELLED;
    if (consumer->queue.empty()) return consumer->endStatus;
    QueuedEvent event = std::move(consumer->queue.front());
    consumer->queue.pop_front();
    consumer->queuedBytes -= event.userData.size();
    lock.unlock();
    EventRecord record;
    record.eventHeader.providerId = event.provider;
    record.eventHeader.eventDescriptor = event.descriptor;
    record.userDataLength = static_cast<std::uint16_t>(event.userData.size());
    record.userData = event.userData.empty() ? nullptr : event.userData.data();
    record.userContext = consumer->context;
    consumer->callback(&record);
    lock.lock();
  }
}

Win32Error CloseTrace(TraceHandle trace) {
  TraceTable& table = Table();
  std::lock_guard lock(table.mutex);
  const auto found = table.consumers.find(trace);
  if (found == table.consumers.end()) return ERROR_INVALID_HANDLE;
  found->second->closed = true;
  found->second->changed.notify_all();
  for (auto& [name, session] : table.sessions) std::erase(session->consumers, found->second);
  table.consumers.erase(found);
  return ERROR_SUCCESS;
}

std::size_t InjectTraceEvent(const Guid& provider, const EventDescriptor& descriptor,
                             const std::vector<std::uint8_t>& userData) {
  // An event's user data is at most 64 KB on the platform.
  if (userData.size() > 0xFFFF) return 0;
  TraceTable& table = Table();
  std::lock_guard lock(table.mutex);
  std::size_t taken = 0;
  for (auto& [name, session] : table.sessions) {
    const bool takes = std::any_of(session->providers.begin(), session->providers.end(),
                                   [&](const EnabledProvider& entry) { return entry.Takes(provider, descriptor); });
    if (!takes) continue;
    const std::size_t capacity =
        static_cast<std::size_t>(std::max(session->settings.maximumBuffers, 1u)) *
        std::max(session->settings.bufferSize, 1u) * 1024;
    bool delivered = false;
    for (const auto& consumer : session->consumers) {
      if (consumer->queuedBytes + userData.size() > capacity) continue;
      consumer->queue.push_back(QueuedEvent{provider, descriptor, userData});
      consumer->queuedBytes += userData.size();
      consumer->changed.notify_all();
      delivered = true;
    }
    if (!delivered) ++session->eventsLost;
    ++taken;
  }
  return taken;
}

bool EndTraceSession(std::u16string_view name, Win32Error processStatus) {
  TraceTable& table = Table();
  std::lock_guard lock(table.mutex);
  const std::shared_ptr<Session> found = FindSessionLocked(table, 0, name);
  if (!found) return false;
  EndSessionLocked(table, found, processStatus);
  return true;
}

bool TraceSessionRunning(std::u16string_view name) {
  TraceTable& table = Table();
  std::lock_guard lock(table.mutex);
  return FindSessionLocked(table, 0, name) != nullptr;
}

}  // namespace quill::platform
