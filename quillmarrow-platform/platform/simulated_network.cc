#include "platform/simulated_network.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "platform/error.h"
#include "platform/kernel_wfp_state.h"
#include "platform/sid.h"
#include "platform/text.h"
#include "platform/token.h"
#include "platform/wfp_app_id.h"

namespace quill::platform {

using kernel::IncomingMetadataValues;
using kernel::NetBufferList;
using kernel::KernelWfpState;
using kernel::PacketRecord;
using kernel::PendedOperation;

namespace {

using Address = std::array<std::uint8_t, 16>;

constexpr std::uint32_t kNoReason = 0xFFFFFFFF;  // the classify carries no reauthorization reason

Address ParseAddress(std::uint8_t ipVersion, const std::string& text) {
  Address out{};
  const int family = ipVersion == 4 ? AF_INET : ipVersion == 6 ? AF_INET6 : -1;
  if (family < 0 || inet_pton(family, text.c_str(), out.data()) != 1)
    ThrowHresult(E_INVALIDARG, u"not an address of the connection's IP version: " + Utf8ToUtf16(text));
  return out;
}

bool IsLoopback(std::uint8_t ipVersion, const Address& a) {
  if (ipVersion == 4) return a[0] == 127;
  static constexpr Address kLoopback6{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  const bool mapped = std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; }) && a[10] == 0xFF &&
                      a[11] == 0xFF;
  return a == kLoopback6 || (mapped && a[12] == 127);
}

WfpValue AddressValue(std::uint8_t ipVersion, const Address& a) {
  if (ipVersion == 4)
    return WfpValue::Uint32(std::uint32_t{a[0]} << 24 | std::uint32_t{a[1]} << 16 | std::uint32_t{a[2]} << 8 | a[3]);
  return WfpValue{FwpDataType::ByteArray16, 0, std::vector<std::uint8_t>(a.begin(), a.end()), nullptr};
}

WfpValue Uint16Value(std::uint16_t v) { return WfpValue{FwpDataType::Uint16, v, {}, nullptr}; }

Sid ParseSid(const std::string& text) {
  std::optional<Sid> sid = Sid::FromText(Utf8ToUtf16(text));
  if (!sid) ThrowHresult(E_INVALIDARG, u"not a SID: " + Utf8ToUtf16(text));
  return *sid;
}

std::uint32_t IpHeaderSize(std::uint8_t ipVersion) { return ipVersion == 4 ? 20 : 40; }
std::uint32_t TransportHeaderSize(std::uint8_t protocol) { return protocol == 6 ? 20 : protocol == 17 ? 8 : 0; }

// What every classify of one process's connection carries.
struct Identity {
  std::optional<TokenAccessRecord> token;
  std::vector<std::uint8_t> path;  // the application id of the device path
  kernel::FwpByteBlob pathBlob;
  std::vector<std::uint8_t> packageSid;
  std::uint64_t processId = 0;

  explicit Identity(const SimulatedProcess& process) : processId(process.processId) {
    if (!process.userSid.empty() || !process.groupSids.empty()) {
      TokenAccessInformationBuilder builder;
      if (!process.userSid.empty()) builder.Add(TokenSidList::Groups, ParseSid(process.userSid));
      for (const std::string& s : process.groupSids) builder.Add(TokenSidList::Groups, ParseSid(s));
      for (const std::string& s : process.restrictedSids) builder.Add(TokenSidList::Restricted, ParseSid(s));
      if (!process.packageSid.empty()) builder.SetPackage(ParseSid(process.packageSid));
      token = builder.Build();
    }
    const Sid package = process.packageSid.empty() ? Sid::Make(0, {0}) : ParseSid(process.packageSid);
    packageSid.assign(package.View().Bytes().begin(), package.View().Bytes().end());
    path = AppIdFromDevicePath(process.devicePath);
    pathBlob = {static_cast<std::uint32_t>(path.size()), path.data()};
  }
  Identity(const Identity&) = delete;
  Identity& operator=(const Identity&) = delete;

  void AddValues(std::vector<WfpIncomingValue>& values) const {
    if (path.size() > 2) values.push_back({FWPM_CONDITION_ALE_APP_ID, WfpValue::Blob(path)});
    if (token) values.push_back({FWPM_CONDITION_ALE_USER_ID, WfpValue::Token(token->get())});
    values.push_back({FWPM_CONDITION_ALE_PACKAGE_ID, WfpValue::SidBytes(packageSid)});
  }
  void AddMetadata(IncomingMetadataValues& meta) const {
    if (processId != 0) {
      meta.currentMetadataValues |= kernel::FWPS_METADATA_FIELD_PROCESS_ID;
      meta.processId = processId;
    }
    if (path.size() > 2) {
      meta.currentMetadataValues |= kernel::FWPS_METADATA_FIELD_PROCESS_PATH;
      meta.processPath = &pathBlob;
    }
  }
};

// Parsed endpoints.
struct Endpoints {
  SimulatedEndpoints given;
  Address local{};
  Address remote{};
  bool loopback = false;

  Endpoints(const SimulatedEndpoints& e, bool withRemote) : given(e) {
    local = ParseAddress(e.ipVersion, e.localAddress);
    if (withRemote) remote = ParseAddress(e.ipVersion, e.remoteAddress);
    loopback = IsLoopback(e.ipVersion, withRemote ? remote : local);
  }

  bool V4() const { return given.ipVersion == 4; }

  void AddValues(std::vector<WfpIncomingValue>& values, bool withRemote, std::uint32_t direction,
                 std::uint32_t flags) const {
    values.push_back({FWPM_CONDITION_IP_PROTOCOL, WfpValue::Uint8(given.protocol)});
    values.push_back({FWPM_CONDITION_IP_LOCAL_ADDRESS, AddressValue(given.ipVersion, local)});
    values.push_back({FWPM_CONDITION_IP_LOCAL_PORT, Uint16Value(given.localPort)});
    if (withRemote) {
      values.push_back({FWPM_CONDITION_IP_REMOTE_ADDRESS, AddressValue(given.ipVersion, remote)});
      values.push_back({FWPM_CONDITION_IP_REMOTE_PORT, Uint16Value(given.remotePort)});
    }
    values.push_back({FWPM_CONDITION_INTERFACE_INDEX, WfpValue::Uint32(given.interfaceIndex)});
    values.push_back({FWPM_CONDITION_SUB_INTERFACE_INDEX, WfpValue::Uint32(given.subInterfaceIndex)});
    values.push_back({FWPM_CONDITION_COMPARTMENT_ID, WfpValue::Uint32(given.compartmentId)});
    values.push_back({FWPM_CONDITION_DIRECTION, WfpValue::Uint32(direction)});
    values.push_back(
        {FWPM_CONDITION_FLAGS, WfpValue::Uint32(flags | (loopback ? FWP_CONDITION_FLAG_IS_LOOPBACK : 0))});
  }

  void AddMetadata(IncomingMetadataValues& meta, std::uint32_t direction) const {
    meta.currentMetadataValues |= kernel::FWPS_METADATA_FIELD_COMPARTMENT_ID |
                                  kernel::FWPS_METADATA_FIELD_PACKET_DIRECTION;
    meta.compartmentId = given.compartmentId;
    meta.packetDirection = direction;
    if (direction == kernel::FWP_DIRECTION_INBOUND) {
      meta.currentMetadataValues |= kernel::FWPS_METADATA_FIELD_SOURCE_INTERFACE_INDEX;
      meta.sourceInterfaceIndex = given.interfaceIndex;
      meta.sourceSubInterfaceIndex = given.subInterfaceIndex;
    } else {
      meta.currentMetadataValues |= kernel::FWPS_METADATA_FIELD_DESTINATION_INTERFACE_INDEX;
      meta.destinationInterfaceIndex = given.interfaceIndex;
      meta.destinationSubInterfaceIndex = given.subInterfaceIndex;
    }
  }

  void AddHeaderSizes(IncomingMetadataValues& meta) const {
    meta.currentMetadataValues |=
        kernel::FWPS_METADATA_FIELD_IP_HEADER_SIZE | kernel::FWPS_METADATA_FIELD_TRANSPORT_HEADER_SIZE;
    meta.ipHeaderSize = IpHeaderSize(given.ipVersion);
    meta.transportHeaderSize = TransportHeaderSize(given.protocol);
  }

  std::uint32_t Headroom() const { return IpHeaderSize(given.ipVersion) + TransportHeaderSize(given.protocol); }
};

const Guid& AleLayer(ConnectionKind kind, bool v4) {
  switch (kind) {
    case ConnectionKind::Connect: return v4 ? FWPM_LAYER_ALE_AUTH_CONNECT_V4 : FWPM_LAYER_ALE_AUTH_CONNECT_V6;
    case ConnectionKind::Accept: return v4 ? FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4 : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6;
    case ConnectionKind::Listen: break;
  }
  return v4 ? FWPM_LAYER_ALE_AUTH_LISTEN_V4 : FWPM_LAYER_ALE_AUTH_LISTEN_V6;
}

const Guid& TransportLayer(PacketDirection direction, bool v4) {
  if (direction == PacketDirection::Inbound) return v4 ? FWPM_LAYER_INBOUND_TRANSPORT_V4 : FWPM_LAYER_INBOUND_TRANSPORT_V6;
  return v4 ? FWPM_LAYER_OUTBOUND_TRANSPORT_V4 : FWPM_LAYER_OUTBOUND_TRANSPORT_V6;
}

const Guid& DiscardLayerKey(DiscardLayer layer, bool v4) {
  switch (layer) {
    case DiscardLayer::InboundTransport:
      return v4 ? FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD : FWPM_LAYER_INBOUND_TRANSPORT_V6_DISCARD;
    case DiscardLayer::Connect:
      return v4 ? FWPM_LAYER_ALE_AUTH_CONNECT_V4_DISCARD : FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD;
    case DiscardLayer::RecvAccept: break;
  }
  return v4 ? FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD : FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD;
}

// One classify at a discard layer with the request's metadata.
WfpClassifyResult ClassifyDiscard(KernelWfpState& state, const DiscardRequest& request);

ConnectionOutcome OutcomeOf(const WfpClassifyResult& result) {
  return result.actionType == FWP_ACTION_PERMIT ? ConnectionOutcome::Permitted : ConnectionOutcome::Blocked;
}

}  // namespace

namespace {

struct SimConnection {
  explicit SimConnection(const ConnectionRequest& r)
      : request(r), endpoints(r.endpoints, r.kind != ConnectionKind::Listen), identity(r.process) {}

  ConnectionRequest request;
  Endpoints endpoints;
  Identity identity;
  ConnectionStatus status;            // guarded by Core::mutex
  bool decided = false;               // guarded by Core::mutex
  std::uint32_t injectedReceives = 0;  // guarded by Core::mutex

  std::uint32_t Direction() const {
    return request.kind == ConnectionKind::Connect ? kernel::FWP_DIRECTION_OUTBOUND : kernel::FWP_DIRECTION_INBOUND;
  }
  const Guid& Layer() const { return AleLayer(request.kind, endpoints.V4()); }

  // The authorization classify's request; `reason` kNoReason outside a
  // reauthorization.
  WfpClassifyRequest AleRequest(std::uint32_t flags, std::uint32_t reason) const {
    WfpClassifyRequest r;
    r.layerKey = Layer();
    const bool listen = request.kind == ConnectionKind::Listen;
    endpoints.AddValues(r.values, !listen, Direction(), flags);
    identity.AddValues(r.values);
    if (!listen) r.values.push_back({FWPM_CONDITION_ALE_REAUTH_REASON, WfpValue::Uint32(reason == kNoReason ? 0 : reason)});
    return r;
  }
  IncomingMetadataValues AleMetadata() const {
    IncomingMetadataValues meta;
    meta.currentMetadataValues = kernel::FWPS_METADATA_FIELD_FLOW_HANDLE;
    meta.flowHandle = status.connectionId;
    identity.AddMetadata(meta);
    endpoints.AddMetadata(meta, Direction());
    if (request.kind == ConnectionKind::Accept) endpoints.AddHeaderSizes(meta);
    return meta;
  }
};

}  // namespace

struct SimulatedNetwork::Core : std::enable_shared_from_this<SimulatedNetwork::Core> {
  std::shared_ptr<KernelWfpState> state;
  mutable std::mutex mutex;
  mutable std::condition_variable decided;
  std::map<std::uint64_t, std::shared_ptr<SimConnection>> connections;  // guarded by mutex
  std::uint64_t nextId = 0x10001;                                    // guarded by mutex

  std::shared_ptr<SimConnection> Find(std::uint64_t id) const {
    std::lock_guard lock(mutex);
    auto it = connections.find(id);
    return it == connections.end() ? nullptr : it->second;
  }

  // Sets the outcome once; a blocked connection's flow ends.
  void Decide(SimConnection& c, ConnectionOutcome outcome, std::uint64_t filterId, bool reauthorized) {
    {
      std::lock_guard lock(mutex);
      if (c.decided) return;
      c.decided = true;
      c.status.outcome = outcome;
      c.status.filterId = filterId;
      c.status.reauthorized = reauthorized;
      decided.notify_all();
    }
    if (outcome != ConnectionOutcome::Blocked) return;
    state->DeleteFlow(c.status.connectionId);
    // As the stack does: a connection refused at an authorization layer is
    // also classified at that layer's discard layer, with the refusing filter.
    if (c.request.kind == ConnectionKind::Listen) return;
    DiscardRequest discard;
    discard.layer = c.request.kind == ConnectionKind::Connect ? DiscardLayer::Connect : DiscardLayer::RecvAccept;
    discard.endpoints = c.request.endpoints;
    discard.discardModule = kernel::FWPS_DISCARD_MODULE_GENERAL;
    discard.discardReason = kernel::FWPS_DISCARD_FIREWALL_POLICY;
    discard.filterId = filterId;
    discard.process = c.request.process;
    ClassifyDiscard(*state, discard);
  }

  bool Waiting(const SimConnection& c) const {
    std::lock_guard lock(mutex);
    return !c.decided;
  }

  WfpClassifyResult ClassifyPacket(const SimConnection& c, PacketDirection direction, std::uint32_t bytes) {
    WfpClassifyRequest r;
    r.layerKey = TransportLayer(direction, c.endpoints.V4());
    const std::uint32_t dir =
        direction == PacketDirection::Inbound ? kernel::FWP_DIRECTION_INBOUND : kernel::FWP_DIRECTION_OUTBOUND;
    c.endpoints.AddValues(r.values, true, dir, 0);
    IncomingMetadataValues meta;
    meta.currentMetadataValues = kernel::FWPS_METADATA_FIELD_FLOW_HANDLE;
    meta.flowHandle = c.status.connectionId;
    c.endpoints.AddMetadata(meta, dir);
    c.endpoints.AddHeaderSizes(meta);
    std::unique_ptr<PacketRecord> packet = kernel::MakePacket(c.endpoints.Headroom(), bytes);
    return state->Classify(r, meta, &packet->list, nullptr);
  }

  // After the callout completed the pended authorization (worker thread).
  void Completed(std::uint64_t id, NetBufferList* handedBack) {
    std::shared_ptr<SimConnection> c = Find(id);
    if (c == nullptr || !Waiting(*c)) return;
    const WfpClassifyRequest r =
        c->AleRequest(FWP_CONDITION_FLAG_IS_REAUTHORIZE, FWP_CONDITION_REAUTHORIZE_REASON_CLASSIFY_COMPLETION);
    IncomingMetadataValues meta = c->AleMetadata();
    const WfpClassifyResult result = state->Classify(r, meta, nullptr, nullptr);
    if (result.actionType == FWP_ACTION_PERMIT) return Decide(*c, ConnectionOutcome::Permitted, result.filterId, true);
    // A received connection waits for its packet to come back injected.
    if (handedBack == nullptr) Decide(*c, ConnectionOutcome::Blocked, result.filterId, true);
  }

  // A list injected as received (worker thread): the first packet of a
  // waiting accepted connection is authorized again, marked injected.
  void InjectedReceive(NetBufferList* list, const kernel::InjectedReceive&) {
    std::shared_ptr<SimConnection> c = Find(list->platform->connectionId);
    if (c == nullptr) return;
    {
      // Counted before anything may ignore it: a packet injected twice is
      // seen here even though the second changes nothing.
      std::lock_guard lock(mutex);
      ++c->injectedReceives;
    }
    if (c->request.kind != ConnectionKind::Accept || !Waiting(*c)) return;
    const WfpClassifyRequest r = c->AleRequest(0, kNoReason);
    IncomingMetadataValues meta = c->AleMetadata();
    const WfpClassifyResult result = state->Classify(r, meta, list, nullptr);
    Decide(*c, OutcomeOf(result), result.filterId, true);
    if (result.actionType == FWP_ACTION_PERMIT && c->request.firstPacketBytes > 0)
      ClassifyPacket(*c, PacketDirection::Inbound, c->request.firstPacketBytes);
  }

  void HandedBackFreed(std::uint64_t id) {
    if (std::shared_ptr<SimConnection> c = Find(id); c != nullptr) Decide(*c, ConnectionOutcome::Blocked, 0, true);
  }
};

SimulatedNetwork::SimulatedNetwork() : core_(std::make_shared<Core>()) {
  core_->state = KernelWfpState::Current();
  if (core_->state == nullptr) throw std::logic_error("SimulatedNetwork needs an installed filtering engine");
  std::weak_ptr<Core> weak = core_;
  kernel::NetworkHooks hooks;
  hooks.deliverInjectedReceive = [weak](NetBufferList* list, const kernel::InjectedReceive& where) {
    if (auto core = weak.lock()) core->InjectedReceive(list, where);
  };
  hooks.handedBackCloneFreed = [weak](std::uint64_t id) {
    if (auto core = weak.lock()) core->HandedBackFreed(id);
  };
  core_->state->SetNetworkHooks(std::move(hooks));
}

SimulatedNetwork::~SimulatedNetwork() {
  core_->state->SetNetworkHooks({});
  std::vector<std::uint64_t> open;
  {
    std::lock_guard lock(core_->mutex);
    for (auto& [id, c] : core_->connections)
      if (!c->decided || c->status.outcome == ConnectionOutcome::Permitted) open.push_back(id);
    core_->connections.clear();
  }
  for (std::uint64_t id : open) core_->state->DeleteFlow(id);
}

ConnectionStatus SimulatedNetwork::Open(const ConnectionRequest& request) {
  auto c = std::make_shared<SimConnection>(request);
  {
    std::lock_guard lock(core_->mutex);
    c->status.connectionId = core_->nextId++;
    core_->connections[c->status.connectionId] = c;
  }
  const std::uint64_t id = c->status.connectionId;
  core_->state->CreateFlow(id);

  std::shared_ptr<PendedOperation> op = core_->state->NewPendableOperation();
  op->connectionId = id;
  std::weak_ptr<Core> weak = core_;
  op->onComplete = [weak, id](NetBufferList* handedBack) {
    if (auto core = weak.lock()) core->Completed(id, handedBack);
  };
  const WfpClassifyRequest r = c->AleRequest(0, kNoReason);
  IncomingMetadataValues meta = c->AleMetadata();
  meta.currentMetadataValues |= kernel::FWPS_METADATA_FIELD_COMPLETION_HANDLE;
  meta.completionHandle = op->handle;
  std::unique_ptr<PacketRecord> packet;
  if (request.kind == ConnectionKind::Accept)
    packet = kernel::MakePacket(c->endpoints.Headroom(), request.firstPacketBytes);
  const WfpClassifyResult result = core_->state->Classify(r, meta, packet ? &packet->list : nullptr, op);

  if (core_->state->WasPended(*op)) {
    std::lock_guard lock(core_->mutex);
    c->status.pended = true;
  } else {
    core_->Decide(*c, OutcomeOf(result), result.filterId, false);
    if (result.actionType == FWP_ACTION_PERMIT && request.kind == ConnectionKind::Accept && request.firstPacketBytes > 0)
      core_->ClassifyPacket(*c, PacketDirection::Inbound, request.firstPacketBytes);
  }
  return Status(id);
}

ConnectionStatus SimulatedNetwork::Status(std::uint64_t connectionId) const {
  std::shared_ptr<SimConnection> c = core_->Find(connectionId);
  if (c == nullptr) ThrowHresult(E_INVALIDARG, u"no such connection");
  std::lock_guard lock(core_->mutex);
  return c->status;
}

ConnectionStatus SimulatedNetwork::Wait(std::uint64_t connectionId, std::chrono::milliseconds timeout) const {
  std::shared_ptr<SimConnection> c = core_->Find(connectionId);
  if (c == nullptr) ThrowHresult(E_INVALIDARG, u"no such connection");
  std::unique_lock lock(core_->mutex);
  core_->decided.wait_for(lock, timeout, [&] { return c->decided; });
  return c->status;
}

std::uint32_t SimulatedNetwork::InjectedReceives(std::uint64_t connectionId) const {
  std::shared_ptr<SimConnection> c = core_->Find(connectionId);
  if (c == nullptr) ThrowHresult(E_INVALIDARG, u"no such connection");
  std::lock_guard lock(core_->mutex);
  return c->injectedReceives;
}

NTSTATUS SimulatedNetwork::SendPacket(std::uint64_t connectionId, PacketDirection direction, std::uint32_t bytes,
                                      WfpClassifyResult* result) {
  std::shared_ptr<SimConnection> c = core_->Find(connectionId);
  if (c == nullptr) return STATUS_INVALID_PARAMETER;
  {
    std::lock_guard lock(core_->mutex);
    if (!c->decided || c->status.outcome != ConnectionOutcome::Permitted || c->request.kind == ConnectionKind::Listen)
      return STATUS_INVALID_DEVICE_STATE;
  }
  const WfpClassifyResult answer = core_->ClassifyPacket(*c, direction, bytes);
  if (result != nullptr) *result = answer;
  return STATUS_SUCCESS;
}

NTSTATUS SimulatedNetwork::Close(std::uint64_t connectionId) {
  bool open = false;
  {
    std::lock_guard lock(core_->mutex);
    auto it = core_->connections.find(connectionId);
    if (it == core_->connections.end()) return STATUS_INVALID_PARAMETER;
    if (!it->second->decided) return STATUS_INVALID_DEVICE_STATE;
    open = it->second->status.outcome == ConnectionOutcome::Permitted;
    core_->connections.erase(it);
  }
  if (open) core_->state->DeleteFlow(connectionId);
  return STATUS_SUCCESS;
}

WfpClassifyResult SimulatedNetwork::Discard(const DiscardRequest& request) {
  return ClassifyDiscard(*core_->state, request);
}

namespace {

WfpClassifyResult ClassifyDiscard(KernelWfpState& state, const DiscardRequest& request) {
  const bool transport = request.layer == DiscardLayer::InboundTransport;
  const Endpoints endpoints(request.endpoints, true);
  const Identity identity(request.process);
  const std::uint32_t direction =
      request.layer == DiscardLayer::Connect ? kernel::FWP_DIRECTION_OUTBOUND : kernel::FWP_DIRECTION_INBOUND;
  WfpClassifyRequest r;
  r.layerKey = DiscardLayerKey(request.layer, endpoints.V4());
  endpoints.AddValues(r.values, true, direction, 0);
  if (!transport) identity.AddValues(r.values);
  IncomingMetadataValues meta;
  meta.currentMetadataValues = kernel::FWPS_METADATA_FIELD_DISCARD_REASON;
  meta.discardMetadata = {request.discardModule, request.discardReason, request.filterId};
  endpoints.AddMetadata(meta, direction);
  if (!transport) identity.AddMetadata(meta);
  std::unique_ptr<PacketRecord> packet;
  if (transport) {
    endpoints.AddHeaderSizes(meta);
    packet = kernel::MakePacket(endpoints.Headroom(), request.packetBytes);
  }
  return state.Classify(r, meta, packet ? &packet->list : nullptr, nullptr);
}

}  // namespace

}  // namespace quill::platform
