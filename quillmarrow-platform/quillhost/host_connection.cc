#include "quillhost/host_connection.h"

#include <arpa/inet.h>

#include <chrono>
#include <fstream>

#include "platform/dns_client_events.h"
#include "platform/dns_client_host.h"
#include "platform/hex.h"
#include "platform/host_request.h"
#include "platform/ip_adapters_host.h"
#include "platform/ip_route_table_host.h"
#include "platform/kernel_sync.h"
#include "platform/power.h"
#include "platform/text.h"
#include "quillhost/machine_clock_publisher.h"
#include "quillhost/process_record.h"

namespace quill::host {
namespace {

using nlohmann::json;
using platform::Win32Error;
namespace hp = platform::host_protocol;

// An eventLog page stops adding records at this much JSON text, well inside
// the frame limit; the client asks again from `next`.
constexpr std::size_t kEventLogPageBudget = 512u << 10;
// The most records of one page, and the count when the request names none.
constexpr std::uint32_t kEventLogPageRecords = 1000;

json Ok(Win32Error error) { return json{{"error", error}}; }

// An optional text field in UTF-16; BadRequest when it is not a string of
// valid UTF-8.
std::u16string OptionalWideText(const json& request, const char* key) {
  const auto found = request.find(key);
  if (found == request.end()) return {};
  if (!found->is_string()) throw hp::BadRequest{};
  return hp::Need(platform::Utf8ToUtf16Strict(found->get<std::string>()));
}

// The user data of a dnsClientEvent request: raw "userData" bytes as given
// (broken records too), or the fields of a completed query.
std::vector<std::uint8_t> DnsEventUserData(const json& request) {
  if (request.contains("userData")) return hp::OptionalBytes(request, "userData");
  platform::DnsQueryCompletedFields fields;
  fields.queryName = OptionalWideText(request, "queryName");
  fields.queryType = hp::OptionalUint32(request, "queryType", 1);
  fields.queryOptions = hp::OptionalUint64(request, "queryOptions", 0);
  fields.queryStatus = hp::OptionalUint32(request, "queryStatus", 0);
  fields.queryResults = OptionalWideText(request, "queryResults");
  return platform::BuildDnsQueryCompletedUserData(fields);
}

// The records of the event-log lines from line `start` on, as many as fit
// one page.
json EventLogPage(const std::string& path, std::uint64_t start, std::uint32_t maxCount) {
  json records = json::array();
  std::size_t size = 0;
  std::ifstream file(path);
  std::uint64_t line = 0;
  for (std::string text; std::getline(file, text); ++line) {
    if (line < start) continue;
    if (records.size() == maxCount || (!records.empty() && size + text.size() > kEventLogPageBudget)) {
      return {{"error", 0}, {"records", std::move(records)}, {"next", line}, {"more", true}};
    }
    json record = json::parse(text, nullptr, false);
    if (record.is_discarded()) continue;
    size += text.size();
    records.push_back(std::move(record));
  }
  return {{"error", 0}, {"records", std::move(records)}, {"next", line}, {"more", false}};
}

json StatusReply(Win32Error error, const platform::ServiceStatus& status) {
  json reply = Ok(error);
  reply["status"] = hp::StatusToJson(status);
  return reply;
}

// The machine's table as the processes op answers it.
// FIXME: a table whose answer passes one frame (some thousands of processes)
// is answered with 122 (ERROR_INSUFFICIENT_BUFFER) in its place.
json ProcessList(const ProcessTable* table) {
  json list = json::array();
  if (table == nullptr) return list;
  for (const ScenarioProcess& process : table->Snapshot()) list.push_back(ProcessRecordToJson(process));
  return list;
}

// The record of a startProcess request: its fields without op and id.
ScenarioProcess ProcessToStart(const json& request, const ProcessTable& table) {
  json fields = request;
  fields.erase("op");
  fields.erase("id");
  auto record = ReadProcessRecord(fields, table.Users());
  auto* process = std::get_if<ScenarioProcess>(&record);
  if (process == nullptr) throw hp::BadRequest{};
  return std::move(*process);
}

std::vector<std::u16string> NamesOf(const json& list) {
  if (!list.is_array()) throw hp::BadRequest{};
  std::vector<std::u16string> names;
  for (const auto& entry : list) {
    if (!entry.is_string()) throw hp::BadRequest{};
    names.push_back(hp::Need(platform::Utf8ToUtf16Strict(entry.get_ref<const std::string&>())));
  }
  return names;
}

}  // namespace

HostConnection::HostConnection(HostMachine& machine, PeerCredentials peer, Write write)
    : machine_(machine), peer_(peer), write_(std::move(write)) {}

HostConnection::~HostConnection() {
  if (engineSession_ && engineSession_->IsOpen()) AwaitPeerRundown();
  engineSession_.reset();
  if (socket_) socket_->Close();
  device_.reset();
  deviceCounted_.reset();
  if (adapterWatcher_ != 0) machine_.adapters.Unwatch(adapterWatcher_);
  if (traceEventWatcher_ != 0) machine_.dnsClient.Unwatch(traceEventWatcher_);
  if (events_) events_->Close();
  if (session_ != 0) machine_.model.Disconnect(session_);
}

// As when a process ends: the kernel closes its handles before the engine
// drops its sessions, so what the drivers' cleanup completes is reauthorized
// while the session's filters stand.
void HostConnection::AwaitPeerRundown() {
  if (!machine_.deviceHandles.WaitUntilClosed(peer_.processId, kPeerRundownWait)) return;
  if (machine_.kernelEngine != nullptr) machine_.kernelEngine->WaitForWorkerIdle();
}

bool HostConnection::Handle(const json& frame) {
  if (device_) return device_->Handle(frame);
  if (socket_) return socket_->Handle(frame);
  if (engineSession_) {
    if (!hp::IdOf(frame)) return false;
    return write_(engineSession_->Handle(frame)) && engineSession_->IsOpen();
  }
  return HandleControl(frame);
}

bool HostConnection::HandleControl(const json& frame) {
  const auto op = frame.find("op");
  if (op != frame.end() && *op == "controlDone") return CompleteControl(frame);
  const auto id = hp::IdOf(frame);
  if (!id) return false;
  if (op != frame.end() && *op == "openDevice" && !events_) return OpenDevice(frame);
  if (op != frame.end() && *op == "openEngine" && !events_) return OpenEngine(frame);
  if (op != frame.end() && *op == "openSocket" && !events_) return OpenSocket(frame);
  json reply = hp::AnswerRequest(Handlers(), frame, [&](Handler handler) { return handler(*this, frame); });
  reply["id"] = *id;
  return write_(reply);
}

// A peer that answers controls it was not sent breaks the protocol.
bool HostConnection::CompleteControl(const json& frame) {
  const auto token = hp::ReadUint64(frame, "token");
  const auto result = hp::ReadUint32(frame, "result");
  return events_ && token && result && events_->Complete(*token, *result);
}

bool HostConnection::OpenDevice(const json& open) {
  device_ = DeviceConnection::Open(open, CallerIdentityOfAccount(peer_.uid), write_,
                               machine_.drivers != nullptr ? machine_.drivers->Answers() : IoctlAnswers{});
  if (device_ == nullptr) return false;
  deviceCounted_.emplace(machine_.deviceHandles, peer_.processId);
  return true;
}

bool HostConnection::OpenEngine(const json& open) {
  if (machine_.engine == nullptr) {
    write_({{"id", open.at("id")}, {"error", platform::ERROR_SERVICE_NOT_ACTIVE}});
    return false;
  }
  engineSession_ = std::make_unique<platform::FilteringEngineSessionServer>(*machine_.engine, write_);
  if (write_(engineSession_->Open(open)) && engineSession_->IsOpen()) return true;
  engineSession_.reset();
  return false;
}

// The connection becomes one socket of the machine's local network.
bool HostConnection::OpenSocket(const json& open) {
  const auto type = open.find("type");
  const bool known = type != open.end() && (*type == "udp" || *type == "tcp");
  const Win32Error error = !known ? platform::ERROR_INVALID_PARAMETER
                           : machine_.localNetwork == nullptr ? platform::ERROR_SERVICE_NOT_ACTIVE
                                                              : 0;
  if (!write_({{"id", open.at("id")}, {"error", error}}) || error != 0) return false;
  socket_ = machine_.localNetwork->OpenSession(*type == "tcp", write_);
  return true;
}

// Who a NetAPI call of this peer runs as: a peer may always ask to be
// anonymous, never to be someone else.
static platform::NetApiCredential NetApiCredentialOf(const json& request, std::uint32_t uid) {
  const auto anonymous = request.find("anonymous");
  if (anonymous == request.end() || !anonymous->is_boolean()) throw hp::BadRequest{};
  if (anonymous->get<bool>()) return platform::NetApiCredential::Anonymous;
  return uid == 0 ? platform::NetApiCredential::MachineAccount : platform::NetApiCredential::User;
}

static json NetApiReply(std::uint32_t status, const platform::LocalNetApiFacts& facts) {
  if (status != 0) return Ok(status);
  return json{{"error", 0},
              {"serverName", platform::Utf16ToUtf8(facts.serverName)},
              {"comment", platform::Utf16ToUtf8(facts.comment)},
              {"serverType", facts.serverType},
              {"platformId", facts.platformId},
              {"versionMajor", facts.versionMajor},
              {"versionMinor", facts.versionMinor},
              {"computerName", platform::Utf16ToUtf8(facts.computerName)},
              {"langroup", platform::Utf16ToUtf8(facts.langroup)}};
}

static platform::Ipv4Address NeedIpv4(const json& request, const char* key) {
  const auto found = request.find(key);
  platform::Ipv4Address address{};
  if (found == request.end() || !found->is_string() ||
      inet_pton(AF_INET, found->get_ref<const std::string&>().c_str(), address.data()) != 1) {
    throw hp::BadRequest{};
  }
  return address;
}

const std::map<std::string, HostConnection::Handler, std::less<>>& HostConnection::Handlers() {
  using C = HostConnection;
  static const std::map<std::string, Handler, std::less<>> handlers = {
      {"ping", [](C&, const json&) { return Ok(0); }},
      // The asker is who the socket's peer credentials say, whatever it claims.
      {"runAs",
       [](C& c, const json& m) {
         const auto& file = hp::NeedField(m, "file");
         const auto& parameters = hp::NeedField(m, "parameters");
         const auto& display = hp::NeedField(m, "display");
         if (!file.is_string() || !parameters.is_string() || !display.is_string()) throw hp::BadRequest{};
         const std::uint32_t result =
             c.machine_.elevation == nullptr
                 ? ElevationPrompt::kAccessDenied
                 : c.machine_.elevation->RunAs(file.get<std::string>(), parameters.get<std::string>(),
                                               display.get<std::string>(), c.peer_.uid);
         return json{{"error", 0}, {"result", result}};
       }},
      {"openService",
       [](C& c, const json& m) {
         return Ok(c.machine_.model.Exists(hp::NeedName(m, "name")) ? 0 : platform::ERROR_SERVICE_DOES_NOT_EXIST);
       }},
      {"start", [](C& c, const json& m) { return Ok(c.machine_.model.Start(hp::NeedName(m, "name"))); }},
      {"control",
       [](C& c, const json& m) {
         platform::ServiceStatus status;
         const Win32Error error =
             c.machine_.model.Control(hp::NeedName(m, "name"), hp::NeedUint32(m, "control"), status);
         return StatusReply(error, status);
       }},
      {"query",
       [](C& c, const json& m) {
         platform::ServiceStatusProcess status;
         json reply = StatusReply(c.machine_.model.Query(hp::NeedName(m, "name"), status), status.status);
         reply["processId"] = status.processId;
         return reply;
       }},
      // Installing a kernel service loads code into the machine: LocalSystem only.
      {"createService",
       [](C& c, const json& m) {
         const std::u16string name = hp::NeedName(m, "name");
         const std::uint32_t startType = hp::NeedUint32(m, "startType");
         const std::u16string image = hp::NeedName(m, "image");
         if (c.peer_.uid != 0) return Ok(platform::ERROR_ACCESS_DENIED);
         return Ok(c.machine_.model.CreateKernelService(name, startType, image));
       }},
      {"deleteService",
       [](C& c, const json& m) {
         const std::u16string name = hp::NeedName(m, "name");
         if (c.peer_.uid != 0) return Ok(platform::ERROR_ACCESS_DENIED);
         return Ok(c.machine_.model.Delete(name));
       }},
      {"connectDispatcher",
       [](C& c, const json& m) {
         const std::vector<std::u16string> names = NamesOf(hp::NeedField(m, "services"));
         if (c.session_ != 0) throw hp::BadRequest{};
         auto events = std::make_shared<SocketDispatcherEvents>(c.write_);
         c.events_ = events;
         return Ok(c.machine_.model.ConnectDispatcher(c.peer_.processId, names, events, c.session_));
       }},
      {"registerHandler",
       [](C& c, const json& m) { return Ok(c.machine_.model.RegisterHandler(c.session_, hp::NeedName(m, "name"))); }},
      {"reportStatus",
       [](C& c, const json& m) {
         const auto status = hp::Need(hp::StatusFromJson(hp::NeedField(m, "status")));
         return Ok(c.machine_.model.ReportStatus(c.session_, hp::NeedName(m, "name"), status));
       }},
      {"registerPowerSetting",
       [](C& c, const json& m) {
         platform::PowerNotificationHandle handle = 0;
         json reply = Ok(c.machine_.model.RegisterPowerSetting(c.session_, hp::NeedName(m, "name"),
                                                               hp::NeedHexGuid(m, "setting"), handle));
         reply["handle"] = handle;
         return reply;
       }},
      {"unregisterPowerSetting",
       [](C& c, const json& m) {
         return Ok(c.machine_.model.UnregisterPowerSetting(c.session_, hp::NeedUint64(m, "handle")));
       }},
      {"deliver",
       [](C& c, const json& m) {
         const auto data = hp::OptionalBytes(m, "data");
         const Win32Error result = c.machine_.model.Deliver(hp::NeedName(m, "name"), hp::NeedUint32(m, "control"),
                                                            hp::OptionalUint32(m, "eventType", 0), data);
         return json{{"error", 0}, {"result", result}};
       }},
      {"powerEvent",
       [](C& c, const json& m) {
         const std::uint32_t eventType = hp::NeedUint32(m, "eventType");
         std::vector<std::uint8_t> data;
         if (m.contains("setting")) {
           data = platform::EncodePowerSetting(hp::NeedHexGuid(m, "setting"), hp::OptionalBytes(m, "data"));
         }
         return json{{"error", 0}, {"delivered", c.machine_.model.RaisePowerEvent(eventType, data)}};
       }},
      {"systemShutdown",
       [](C& c, const json&) { return json{{"error", 0}, {"delivered", c.machine_.model.SystemShutdown()}}; }},
      {"serviceRecord",
       [](C& c, const json& m) {
         const auto record = c.machine_.model.Record(hp::NeedName(m, "name"));
         if (!record) return Ok(platform::ERROR_SERVICE_DOES_NOT_EXIST);
         json reports = json::array();
         for (const auto& report : record->reports) reports.push_back(hp::StatusToJson(report));
         json reply = StatusReply(0, record->current.status);
         reply["processId"] = record->current.processId;
         reply["reports"] = reports;
         reply["handlerCalls"] = record->handlerCalls;
         reply["processExitCode"] = record->lastProcessExitCode ? json(*record->lastProcessExitCode) : json();
         return reply;
       }},
      {"raiseNotification",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         const std::uint64_t bits = hp::NeedUint64(m, "bits");
         if (c.machine_.drivers == nullptr) return Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         return Ok(c.machine_.drivers->RaiseNotification(bits));
       }},
      {"driverState",
       [](C& c, const json&) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         if (c.machine_.drivers == nullptr) return Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         std::string stateText;
         if (const auto error = c.machine_.drivers->ReadDriverState(&stateText); error != 0) return Ok(error);
         json reply = json::parse(stateText, nullptr, false);
         if (!reply.is_object()) return Ok(platform::ERROR_INVALID_DATA);
         reply["error"] = 0;
         return reply;
       }},
      {"setAdapters",
       [](C& c, const json& m) {
         const auto adapters = hp::Need(platform::AdaptersFromJson(hp::NeedField(m, "adapters")));
         c.machine_.adapters.Set(platform::AdaptersToJson(adapters));
         return Ok(0);
       }},
      {"watchAdapters",
       [](C& c, const json&) {
         // One watch a connection: a second one answers with the table now.
         if (c.adapterWatcher_ != 0) c.machine_.adapters.Unwatch(c.adapterWatcher_);
         auto watching = c.machine_.adapters.Watch(c.write_);
         c.adapterWatcher_ = watching.watcher;
         return json{{"error", 0}, {"adapters", std::move(watching.adapters)}};
       }},
      {"setRoutes",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         const json& routes = hp::NeedField(m, "routes");
         const json& neighbors = hp::NeedField(m, "neighbors");
         if (!platform::RoutesFromJson(routes) || !platform::NeighborsFromJson(neighbors)) {
           return Ok(platform::ERROR_INVALID_PARAMETER);
         }
         c.machine_.routing.Set(routes, neighbors);
         c.machine_.adapters.AnnounceRoutesChanged();
         return Ok(0);
       }},
      {"routeTable", [](C& c, const json&) { return json{{"error", 0}, {"rows", c.machine_.routing.Routes()}}; }},
      {"neighborTable",
       [](C& c, const json&) { return json{{"error", 0}, {"rows", c.machine_.routing.Neighbors()}}; }},
      {"dnsCache",
       [](C& c, const json&) { return json{{"error", 0}, {"entries", c.machine_.dnsClient.Cache()}}; }},
      {"setDnsCache",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         const auto entries = hp::Need(platform::DnsCacheFromJson(hp::NeedField(m, "entries")));
         c.machine_.dnsClient.SetCache(platform::DnsCacheToJson(entries));
         return Ok(0);
       }},
      {"watchTraceEvents",
       [](C& c, const json&) {
         // One watch a connection.
         if (c.traceEventWatcher_ == 0) c.traceEventWatcher_ = c.machine_.dnsClient.Watch(c.write_);
         return Ok(0);
       }},
      {"dnsClientEvent",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         const std::uint32_t eventId = hp::OptionalUint32(m, "eventId", platform::kDnsQueryCompletedEventId);
         if (eventId > 0xFFFF) throw hp::BadRequest{};
         const std::vector<std::uint8_t> userData = DnsEventUserData(m);
         if (userData.size() > 0xFFFF) return Ok(platform::ERROR_INVALID_PARAMETER);
         const json event{{"op", "traceEvent"},
                          {"provider", platform::ProviderToHex(platform::kDnsClientProvider)},
                          {"eventId", eventId},
                          {"level", platform::kDnsQueryCompletedLevel},
                          {"keyword", 0x8000000000000000ULL},
                          {"userData", platform::BytesToHex(userData)}};
         return json{{"error", 0}, {"delivered", c.machine_.dnsClient.Publish(event)}};
       }},
      {"bfeState",
       [](C& c, const json&) {
         const auto* engine = c.machine_.engine;
         return json{{"error", 0}, {"state", engine != nullptr ? engine->ServiceState() : platform::FWPM_SERVICE_STOPPED}};
       }},
      {"connection",
       [](C& c, const json& m) {
         return c.machine_.traffic != nullptr ? c.machine_.traffic->Connect(m) : Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"closeConnection",
       [](C& c, const json& m) {
         return c.machine_.traffic != nullptr ? c.machine_.traffic->Close(m) : Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"packet",
       [](C& c, const json& m) {
         return c.machine_.traffic != nullptr ? c.machine_.traffic->Packet(m) : Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"discard",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         return c.machine_.traffic != nullptr ? c.machine_.traffic->Discard(m) : Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"injectedReceives",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         return c.machine_.traffic != nullptr ? c.machine_.traffic->InjectedReceives(m)
                                              : Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"processes",
       [](C& c, const json&) { return json{{"error", 0}, {"processes", ProcessList(c.machine_.processes)}}; }},
      {"tcpTable",
       [](C& c, const json& m) {
         return c.machine_.traffic != nullptr ? c.machine_.traffic->Tables().TcpTable(m)
                                              : Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"udpTable",
       [](C& c, const json& m) {
         return c.machine_.traffic != nullptr ? c.machine_.traffic->Tables().UdpTable(m)
                                              : Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
       }},
      {"startProcess",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         if (c.machine_.processes == nullptr) return Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         return Ok(c.machine_.processes->Add(ProcessToStart(m, *c.machine_.processes)));
       }},
      {"endProcess",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         const std::uint64_t processId = hp::NeedUint64(m, "processId");
         if (c.machine_.processes == nullptr) return Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         return Ok(c.machine_.processes->Remove(processId));
       }},
      {"advanceClock",
       [](C& c, const json& m) {
         const std::uint32_t seconds = hp::NeedUint32(m, "seconds");
         if (c.machine_.clock == nullptr) return Ok(platform::ERROR_NOT_SUPPORTED);
         c.machine_.clock->Advance(std::chrono::seconds(seconds));
         PublishMachineClock();
         // Every kernel wait that fell due has run before the reply.
         platform::kernel::SettleTimedWaits();
         return Ok(0);
       }},
      {"icmpEcho",
       [](C& c, const json& m) {
         const platform::Ipv4Address address = NeedIpv4(m, "address");
         const std::vector<std::uint8_t> data = hp::OptionalBytes(m, "data");
         if (data.size() > 65500) return Ok(platform::ERROR_INVALID_PARAMETER);
         if (c.machine_.localNetwork == nullptr) return Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         const auto answer = c.machine_.localNetwork->Echo(address, data);
         return json{{"error", 0}, {"answered", answer.answered}, {"ttl", answer.ttl}};
       }},
      {"netApi",
       [](C& c, const json& m) {
         const json& function = hp::NeedField(m, "function");
         if (function != "server" && function != "workstation") throw hp::BadRequest{};
         const std::u16string server = hp::NeedName(m, "server");
         const std::uint32_t level = hp::NeedUint32(m, "level");
         const auto credential = NetApiCredentialOf(m, c.peer_.uid);
         if (c.machine_.localNetwork == nullptr) return Ok(platform::ERROR_BAD_NETPATH);
         platform::LocalNetApiFacts facts;
         const std::uint32_t status = c.machine_.localNetwork->QueryNetApi(function.get<std::string>(), server, level, credential, &facts);
         return NetApiReply(status, facts);
       }},
      {"localNetworkAnnounce",
       [](C& c, const json& m) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         const platform::Ipv4Address from = NeedIpv4(m, "address");
         const platform::Ipv4Address to = NeedIpv4(m, "destination");
         const std::uint32_t port = hp::NeedUint32(m, "port");
         const std::uint32_t sourcePort = hp::OptionalUint32(m, "sourcePort", port);
         const std::uint32_t interfaceIndex = hp::OptionalUint32(m, "interfaceIndex", 0);
         const std::vector<std::uint8_t> data = hp::OptionalBytes(m, "data");
         if (port > 0xFFFF || sourcePort > 0xFFFF || data.size() > 65507) return Ok(platform::ERROR_INVALID_PARAMETER);
         if (c.machine_.localNetwork == nullptr) return Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         const std::size_t reached = c.machine_.localNetwork->Announce(
             from, static_cast<std::uint16_t>(sourcePort), to, static_cast<std::uint16_t>(port), interfaceIndex, data);
         return json{{"error", 0}, {"reached", reached}};
       }},
      {"localNetworkReceived",
       [](C& c, const json&) {
         if (!c.TestOpsServed()) return Ok(platform::ERROR_ACCESS_DENIED);
         if (c.machine_.localNetwork == nullptr) return Ok(platform::ERROR_SERVICE_NOT_ACTIVE);
         json reply = c.machine_.localNetwork->Received();
         reply["error"] = 0;
         return reply;
       }},
      {"eventLog",
       [](C& c, const json& m) {
         const std::uint64_t start = hp::OptionalUint64(m, "start", 0);
         const std::uint32_t maxCount = hp::OptionalUint32(m, "maxCount", kEventLogPageRecords);
         if (maxCount == 0) throw hp::BadRequest{};
         return EventLogPage(c.machine_.eventLogPath, start, std::min(maxCount, kEventLogPageRecords));
       }},
  };
  return handlers;
}

}  // namespace quill::host
