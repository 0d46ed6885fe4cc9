#include "quillhost/traffic_control.h"

#include <optional>

#include "platform/error.h"
#include "platform/host_request.h"
#include "platform/kernel_dpc.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::host {
namespace {

using nlohmann::json;
namespace hp = platform::host_protocol;

constexpr std::uint32_t kDefaultTimeoutMs = 10000;
// A pended connection holds one of quillhost's connection workers while it
// waits; no peer may hold one longer than this.
constexpr std::uint32_t kMaxTimeoutMs = 60000;
// Enough to move megabytes in one request; every packet is a classify on
// the connection's worker, and the cap bounds how long one request holds it.
constexpr std::uint32_t kMaxPacketCount = 100000;

std::uint32_t Number(const json& m, const char* key, std::uint32_t fallback, std::uint32_t max = 0xFFFFFFFFu) {
  const std::uint32_t value = hp::OptionalUint32(m, key, fallback);
  if (value > max) throw hp::BadRequest{};
  return value;
}

std::string Text(const json& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end()) return {};
  if (!it->is_string()) throw hp::BadRequest{};
  return it->get<std::string>();
}

bool Flag(const json& m, const char* key) {
  const auto it = m.find(key);
  if (it == m.end()) return false;
  if (!it->is_boolean()) throw hp::BadRequest{};
  return it->get<bool>();
}

platform::ConnectionKind Kind(const std::string& kind) {
  if (kind == "connect") return platform::ConnectionKind::Connect;
  if (kind == "accept") return platform::ConnectionKind::Accept;
  if (kind == "listen") return platform::ConnectionKind::Listen;
  throw hp::BadRequest{};
}

platform::PacketDirection Direction(const std::string& direction) {
  if (direction == "inbound") return platform::PacketDirection::Inbound;
  if (direction == "outbound") return platform::PacketDirection::Outbound;
  throw hp::BadRequest{};
}

platform::DiscardLayer DiscardLayerOf(const std::string& layer) {
  if (layer == "inboundTransport") return platform::DiscardLayer::InboundTransport;
  if (layer == "recvAccept") return platform::DiscardLayer::RecvAccept;
  if (layer == "connect") return platform::DiscardLayer::Connect;
  throw hp::BadRequest{};
}

// The endpoint fields that `connection` and `discard` share.
platform::SimulatedEndpoints EndpointsOf(const json& m) {
  platform::SimulatedEndpoints e;
  e.ipVersion = static_cast<std::uint8_t>(Number(m, "ipVersion", 4, 6));
  if (e.ipVersion != 4 && e.ipVersion != 6) throw hp::BadRequest{};
  e.protocol = static_cast<std::uint8_t>(Number(m, "protocol", 6, 255));
  e.localAddress = Text(m, "localAddress");
  e.localPort = static_cast<std::uint16_t>(Number(m, "localPort", 0, 0xFFFF));
  e.remoteAddress = Text(m, "remoteAddress");
  e.remotePort = static_cast<std::uint16_t>(Number(m, "remotePort", 0, 0xFFFF));
  e.interfaceIndex = Number(m, "interfaceIndex", e.interfaceIndex);
  e.subInterfaceIndex = Number(m, "subInterfaceIndex", e.subInterfaceIndex);
  e.compartmentId = Number(m, "compartmentId", e.compartmentId);
  return e;
}

const char* OutcomeText(platform::ConnectionOutcome outcome) {
  switch (outcome) {
    case platform::ConnectionOutcome::Permitted:
      return "permitted";
    case platform::ConnectionOutcome::Blocked:
      return "blocked";
    case platform::ConnectionOutcome::Waiting:
      break;
  }
  return "waiting";
}

platform::SimulatedProcess ProcessOf(const ScenarioProcess& p) {
  // C:\Apps\a.exe is \Device\HarddiskVolume3\Apps\a.exe on every machine.
  const std::u16string device = platform::VolumeTable::DeviceNameForLetter(p.image[0]) + p.image.substr(2);
  return {p.processId, device, p.userSid, p.groupSids, p.restrictedSids, p.packageSid};
}

}  // namespace

TrafficControl::TrafficControl(platform::SimulatedNetwork& network, const ProcessTable& processes,
                               platform::kernel::ScopedFilteringEngine& kernel)
    : network_(network), processes_(processes), kernel_(kernel) {}

json TrafficControl::Connect(const json& m) {
  platform::ConnectionRequest request;
  std::optional<ScenarioProcess> process;
  std::uint32_t timeoutMs = kDefaultTimeoutMs;
  try {
    process = processes_.Find(hp::NeedUint64(m, "processId"));
    if (!process) return {{"error", platform::ERROR_NOT_FOUND}};
    request.process = ProcessOf(*process);
    // A process whose image the classifies cannot name.
    if (Flag(m, "withoutImagePath")) request.process.devicePath.clear();
    request.kind = Kind(Text(m, "kind"));
    request.endpoints = EndpointsOf(m);
    request.firstPacketBytes = Number(m, "firstPacketBytes", 0);
    timeoutMs = Number(m, "timeoutMs", kDefaultTimeoutMs, kMaxTimeoutMs);
  } catch (const hp::BadRequest&) {
    return {{"error", platform::ERROR_INVALID_PARAMETER}};
  }
  platform::ConnectionStatus status;
  try {
    status = network_.Open(request);
    tables_.Add(status.connectionId, request, *process);
    if (status.outcome == platform::ConnectionOutcome::Waiting)
      status = network_.Wait(status.connectionId, std::chrono::milliseconds(timeoutMs));
  } catch (const platform::HresultError&) {
    return {{"error", platform::ERROR_INVALID_PARAMETER}};  // an address that does not parse
  }
  return {{"error", 0},
          {"connectionId", status.connectionId},
          {"outcome", OutcomeText(status.outcome)},
          {"filterId", status.filterId},
          {"pended", status.pended},
          {"reauthorized", status.reauthorized}};
}

json TrafficControl::Close(const json& m) {
  const auto id = hp::ReadUint64(m, "connectionId");
  if (!id) return {{"error", platform::ERROR_INVALID_PARAMETER}};
  const platform::NTSTATUS status = network_.Close(*id);
  if (status == platform::STATUS_SUCCESS) tables_.Remove(*id);
  return {{"error", platform::Win32ErrorFromNtStatus(status)}};
}

json TrafficControl::Packet(const json& m) {
  std::uint64_t id = 0;
  platform::PacketDirection direction{};
  std::uint32_t bytes = 0;
  std::uint32_t count = 0;
  try {
    id = hp::NeedUint64(m, "connectionId");
    direction = Direction(Text(m, "direction"));
    bytes = hp::NeedUint32(m, "bytes");
    count = Number(m, "count", 1, kMaxPacketCount);
    if (bytes == 0 || count == 0) throw hp::BadRequest{};
  } catch (const hp::BadRequest&) {
    return {{"error", platform::ERROR_INVALID_PARAMETER}};
  }
  for (std::uint32_t sent = 0; sent < count; ++sent) {
    const platform::NTSTATUS status = network_.SendPacket(id, direction, bytes);
    if (status != platform::STATUS_SUCCESS)
      return {{"error", platform::Win32ErrorFromNtStatus(status)}, {"sent", sent}};
  }
  return {{"error", 0}, {"sent", count}};
}

json TrafficControl::Discard(const json& m) {
  platform::DiscardRequest request;
  std::uint32_t count = 0;
  try {
    request.layer = DiscardLayerOf(Text(m, "layer"));
    request.endpoints = EndpointsOf(m);
    request.discardModule = Number(m, "discardModule", 0);
    request.discardReason = Number(m, "discardReason", 0);
    request.filterId = hp::OptionalUint64(m, "filterId", 0);
    request.packetBytes = Number(m, "packetBytes", 0, 0xFFFF);
    count = Number(m, "count", 1, kMaxPacketCount);
    if (count == 0) throw hp::BadRequest{};
    if (const std::uint64_t processId = hp::OptionalUint64(m, "processId", 0); processId != 0) {
      const std::optional<ScenarioProcess> process = processes_.Find(processId);
      if (!process) return {{"error", platform::ERROR_NOT_FOUND}};
      request.process = ProcessOf(*process);
    }
  } catch (const hp::BadRequest&) {
    return {{"error", platform::ERROR_INVALID_PARAMETER}};
  }
  try {
    for (std::uint32_t i = 0; i < count; ++i) network_.Discard(request);
  } catch (const platform::HresultError&) {
    return {{"error", platform::ERROR_INVALID_PARAMETER}};  // an address that does not parse
  }
  return {{"error", 0}, {"classified", count}};
}

json TrafficControl::InjectedReceives(const json& m) {
  const auto id = hp::ReadUint64(m, "connectionId");
  if (!id) return {{"error", platform::ERROR_INVALID_PARAMETER}};
  // A reinjection is queued as a DPC, which queues the injection on the
  // kernel's worker: what is under way when asked counts too.
  platform::kernel::FlushQueuedDpcs();
  kernel_.WaitForWorkerIdle();
  try {
    return {{"error", 0}, {"injectedReceives", network_.InjectedReceives(*id)}};
  } catch (const platform::HresultError&) {
    return {{"error", platform::ERROR_INVALID_PARAMETER}};
  }
}

}  // namespace quill::host
