// The simulated network of one machine: the traffic that makes the
// filtering engine classify. Processes connect out, accept connections with
// a first packet and listen; established connections carry packets; flows
// end; the stack discards packets and connections at the discard layers.
// Each event is a classify through the engine's arbitration (and so the
// registered callouts, platform/kernel_wfp.h) with the metadata of the
// simulated process: its id, device-form path, token, the interfaces and the
// compartment.
//
// A connection (connect, accept or listen) is one flow: its id is the flow
// handle the classifies carry. When a callout pends the authorization, the
// connection waits: Open answers Waiting, and the outcome is decided after
// the callout completes the operation (the engine's reauthorization, and for
// an accepted connection the reinjected first packet). Wait blocks until
// then. A blocked connection's flow is deleted at once (flow-delete
// functions of its associated contexts run) and, as the stack does, it is
// classified at the discard layer of its connect or receive-accept layer
// with the deciding filter's id; a permitted one lives until Close.
//
// Driving it through quillhost's control interface: every request below is
// plain numbers and texts, so it maps one-to-one onto JSON objects:
//   open     {"kind":"connect"|"accept"|"listen", "ipVersion":4|6,
//             "protocol":6, "localAddress":"192.168.1.10", "localPort":50000,
//             "remoteAddress":"93.184.216.34", "remotePort":443,
//             "interfaceIndex":7, "subInterfaceIndex":0, "compartmentId":1,
//             "firstPacketBytes":0,
//             "process":{"processId":1234,
//                        "devicePath":"\\Device\\HarddiskVolume3\\Apps\\a.exe",
//                        "userSid":"S-1-5-21-1-2-3-1001", "groupSids":[...],
//                        "restrictedSids":[...], "packageSid":""}}
//            -> {"connectionId":N, "outcome":"waiting"|"permitted"|"blocked",
//                "filterId":F}
//   wait     {"connectionId":N, "timeoutMs":T} -> the same status
//   packet   {"connectionId":N, "direction":"inbound"|"outbound", "bytes":B}
//            -> {"action":"permit"|"block"} (or an NTSTATUS error)
//   close    {"connectionId":N}
//   injectedReceives {"connectionId":N} -> {"injectedReceives":K}
//   discard  {"layer":"inboundTransport"|"connect"|"recvAccept", the
//             endpoint fields above, "discardModule":M, "discardReason":R,
//             "filterId":F, optional "process"} -> {"action":...}
//
// Thread-safe: any thread may call. Open and SendPacket classify on the
// calling thread; reauthorizations and injected packets are handled on the
// kernel side's worker thread. Construct it while a ScopedFilteringEngine
// is installed (else std::logic_error); it must end before that does.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/status.h"
#include "platform/wfp_classify.h"

namespace quill::platform {

// A process as its connections' classifies describe it. SIDs as text
// ("S-1-5-...").
struct SimulatedProcess {
  std::uint64_t processId = 0;
  // The image in device form, "\Device\HarddiskVolume3\...". The classify's
  // process path and ALE_APP_ID carry it in lower case.
  std::u16string devicePath;
  std::string userSid;                   // first SID of the token's groups
  std::vector<std::string> groupSids;    // further groups (service SIDs among them)
  std::vector<std::string> restrictedSids;
  std::string packageSid;                // empty outside an app container
};

enum class ConnectionKind { Connect, Accept, Listen };
enum class PacketDirection { Inbound, Outbound };
enum class DiscardLayer { InboundTransport, Connect, RecvAccept };

// Addresses as text ("192.168.1.10", "fe80::1"); ports in host order.
// Loopback remote addresses (127.0.0.0/8, ::1, ::ffff:127.x) give the
// classify FWP_CONDITION_FLAG_IS_LOOPBACK.
struct SimulatedEndpoints {
  std::uint8_t ipVersion = 4;
  std::uint8_t protocol = 6;
  std::string localAddress;
  std::uint16_t localPort = 0;
  std::string remoteAddress;  // not used for listen
  std::uint16_t remotePort = 0;
  std::uint32_t interfaceIndex = 1;
  std::uint32_t subInterfaceIndex = 0;
  std::uint32_t compartmentId = 1;
};

struct ConnectionRequest {
  ConnectionKind kind = ConnectionKind::Connect;
  SimulatedEndpoints endpoints;
  SimulatedProcess process;
  // Accept: the payload bytes of the first packet (the receive-accept
  // classify's packet; counted at the inbound transport layer once
  // accepted).
  std::uint32_t firstPacketBytes = 0;
};

enum class ConnectionOutcome { Waiting, Permitted, Blocked };

struct ConnectionStatus {
  std::uint64_t connectionId = 0;  // also the flow handle
  ConnectionOutcome outcome = ConnectionOutcome::Waiting;
  std::uint64_t filterId = 0;  // the filter of the deciding classify
  bool pended = false;         // a callout pended its authorization
  bool reauthorized = false;   // the decision came after a completion
};

struct DiscardRequest {
  DiscardLayer layer = DiscardLayer::InboundTransport;
  SimulatedEndpoints endpoints;
  std::uint32_t discardModule = 0;  // FWPS_DISCARD_MODULE_*
  std::uint32_t discardReason = 0;
  std::uint64_t filterId = 0;
  // At the ALE discard layers: the process, when known (processId 0: none).
  SimulatedProcess process;
  std::uint32_t packetBytes = 0;  // the inbound transport discard's packet
};

class SimulatedNetwork {
 public:
  SimulatedNetwork();
  // Deletes the flows of every connection not refused (their flow-delete
  // functions run); a later completion of a pended one changes nothing.
  ~SimulatedNetwork();
  SimulatedNetwork(const SimulatedNetwork&) = delete;
  SimulatedNetwork& operator=(const SimulatedNetwork&) = delete;

  // Runs the connection's authorization classify. Throws HresultError
  // (E_INVALIDARG) for an address that does not parse or does not match
  // the IP version.
  ConnectionStatus Open(const ConnectionRequest& request);
  // The connection's status now; E_INVALIDARG (thrown) for an unknown id.
  ConnectionStatus Status(std::uint64_t connectionId) const;
  // Waits until the outcome is decided or `timeout` passes (then Waiting).
  ConnectionStatus Wait(std::uint64_t connectionId, std::chrono::milliseconds timeout) const;
  // How many packets the callouts injected as received for the connection
  // so far, also ones that came after it was decided (which change nothing
  // else). E_INVALIDARG (thrown) for an unknown id.
  std::uint32_t InjectedReceives(std::uint64_t connectionId) const;

  // One packet of `bytes` payload on a permitted connection at the transport
  // layer of its direction and IP version. STATUS_INVALID_PARAMETER for an
  // unknown id, STATUS_INVALID_DEVICE_STATE for a connection not permitted
  // or a listen.
  NTSTATUS SendPacket(std::uint64_t connectionId, PacketDirection direction, std::uint32_t bytes,
                      WfpClassifyResult* result = nullptr);
  // The flow ends: flow-delete functions of its contexts run on this thread.
  // STATUS_INVALID_PARAMETER for an unknown id, STATUS_INVALID_DEVICE_STATE
  // while it waits.
  NTSTATUS Close(std::uint64_t connectionId);

  // One discard classify. Throws like Open.
  WfpClassifyResult Discard(const DiscardRequest& request);

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace quill::platform
