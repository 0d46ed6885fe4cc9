// One discard-analysis pass: the candidate groups are read again event by
// event, harmless traffic (noise rules, late replies to the machine's own
// recent sends) is taken out, and what remains is recorded as port-scan or
// sensitive-port events. The lock is released while the driver's reply
// evidence is fetched; a settings change meanwhile ends the pass.
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>

#include "common/service_log.h"
#include "database/app_db.h"
#include "database/discard_eligibility.h"
#include "database/reply_evidence_index.h"
#include "database/sqlite_access.h"
#include "database/row_helpers.h"
#include "platform/clock.h"
#include "security/noise_match.h"

namespace quill {

namespace {

// Counted attempts of one candidate after the exclusions.
struct NoiseVerificationResult {
  std::set<std::int32_t> firstPorts;
  std::set<std::int32_t> secondPorts;
  std::set<std::int32_t> firstRemotePorts;
  std::int64_t firstNewest = 0;
  std::int64_t secondNewest = 0;
  std::int64_t countedEvents = 0;
  std::int64_t countedPackets = 0;
  std::int64_t noisePackets = 0;
  std::int64_t replyPackets = 0;
};

constexpr char kDetailColumns[] =
    "SELECT e.id, e.eventTime, e.direction, e.zone, e.addressFamily, e.protocol, e.localAddr, e.remoteAddr, "
    "e.localPort, e.remotePort, e.interfaceIndex, e.compartmentId, e.filterId, e.discardModule, e.discardReason, "
    "e.flags, MAX(e.coalescedCount, 1), EXISTS(SELECT 1 FROM discardReplyEvidence r WHERE r.discardId = e.id AND "
    "r.version = 1) FROM discardEvents e ";
constexpr char kCandidateMatch[] =
    " AND e.eventTime >= ?1 AND e.addressFamily = ?2 AND e.remoteAddr = ?3 AND e.interfaceIndex = ?4 AND e.id <= ?5";

std::string DetailSql(const char* join, const char* extra) {
  return std::string(kDetailColumns) + join + "WHERE " + kEligibleDiscardE + kCandidateMatch + extra + ";";
}

std::string FormatWindowText(std::int32_t seconds) {
  if (seconds >= 60 && seconds % 60 == 0) return fmt::format("{} min", seconds / 60);
  return fmt::format("{} s", seconds);
}

std::string JoinPorts(const std::set<std::int32_t>& ports) {
  std::string text;
  for (std::int32_t port : ports) {
    if (!text.empty()) text += ", ";
    text += std::to_string(port);
  }
  return text;
}

std::string Exclusions(const NoiseVerificationResult& v) {
  std::string text;
  if (v.noisePackets > 0) text += fmt::format("; {} known-noise packets excluded", v.noisePackets);
  if (v.replyPackets > 0) text += fmt::format("; {} likely replies to recent outgoing traffic excluded", v.replyPackets);
  return text;
}

// The detail statements and the evidence of one pass.
struct Detection {
  sqlite3* db;
  const DiscardAnalysisCandidates& candidates;
  std::int64_t now;
  std::shared_ptr<const std::vector<NoisePattern>> noise;
  ReplyEvidenceIndex replies;
  std::uint64_t driverSession = 0;
  Statement replyInsert;
  Statement deviceLookup;
  Statement portScanDetail;
  Statement portDetail;
  Statement sweepDetail;

  Detection(sqlite3* connection, const DiscardAnalysisCandidates& found, std::int64_t passNow)
      : db(connection),
        candidates(found),
        now(passNow),
        replyInsert(connection,
                    "INSERT OR IGNORE INTO discardReplyEvidence(discardId, version, lastSendTime, flowId, "
                    "driverSession) VALUES(?1, 1, ?2, ?3, ?4);",
                    u"Failed to prepare outgoing reply evidence"),
        deviceLookup(connection,
                     "SELECT a.deviceId, MAX(a.interfaceIndex = ?1) AS exact, "
                     "(d.bestMacAddr IS NOT NULL AND length(d.bestMacAddr) > 0) AS hasMac, MAX(a.lastSeen) AS seen "
                     "FROM localDeviceAddresses a JOIN localDevices d ON d.id = a.deviceId WHERE d.status = 'live' "
                     "AND a.addressFamily = ?2 AND a.ipAddr = ?3 AND (a.interfaceIndex = ?1 OR a.interfaceIndex = 0 "
                     "OR ?1 = 0) GROUP BY a.deviceId ORDER BY exact DESC, hasMac DESC, seen DESC LIMIT 2;",
                     u"Failed to prepare discard device lookup"),
        portScanDetail(connection, DetailSql("", " AND e.protocol = ?6"),
                       u"Failed to prepare port-scan noise verification"),
        portDetail(connection, DetailSql("", " AND e.protocol = ?6 AND e.localPort = ?7"),
                   u"Failed to prepare sensitive-probe noise verification"),
        sweepDetail(connection,
                    DetailSql("JOIN sensitiveServicePolicies p ON p.protocol = e.protocol AND p.port = e.localPort ",
                              " AND e.protocol = 6"),
                    u"Failed to prepare sensitive TCP sweep verification") {}

  void BindCandidate(Statement& detail, std::int64_t start, std::int32_t family,
                     const std::array<std::uint8_t, 16>& address, std::uint32_t length, std::uint32_t interfaceIndex,
                     std::u16string_view windowError, std::u16string_view familyError,
                     std::u16string_view interfaceError) {
    detail.Reset();
    detail.BindInt64(1, start, windowError);
    detail.BindInt64(2, family, familyError);
    detail.BindBlob(3, address.data(), length);
    detail.BindInt64(4, interfaceIndex, interfaceError);
    detail.BindInt64(5, candidates.maxDiscardId, u"Failed to bind evidence watermark");
  }

  NoiseVerificationResult Verify(Statement& detail, std::int64_t firstStart, std::int64_t secondStart) {
    NoiseVerificationResult v;
    std::array<std::uint8_t, 16> local{};
    std::array<std::uint8_t, 16> remote{};
    while (detail.Step(u"Failed to iterate noise verification")) {
      const std::int64_t id = detail.ColumnInt64(0);
      const std::int64_t time = detail.ColumnInt64(1);
      const std::size_t localLength = ReadBlobColumn16(detail, 6, local);
      const std::size_t remoteLength = ReadBlobColumn16(detail, 7, remote);
      const auto localPort = static_cast<std::int32_t>(detail.ColumnInt64(8));
      const auto remotePort = static_cast<std::int32_t>(detail.ColumnInt64(9));
      const std::int64_t packets = detail.ColumnInt64(16);
      NoiseEventFields fields{static_cast<std::int32_t>(detail.ColumnInt64(2)),
                              static_cast<std::int32_t>(detail.ColumnInt64(3)),
                              static_cast<std::int32_t>(detail.ColumnInt64(4)),
                              static_cast<std::int32_t>(detail.ColumnInt64(5)),
                              std::span(local.data(), localLength),
                              std::span(remote.data(), remoteLength),
                              localPort,
                              remotePort};
      if (!noise->empty() && MatchNoisePattern(*noise, fields) != nullptr) {
        v.noisePackets += packets;
        continue;
      }
      if (IsReply(detail, id, time, fields)) {
        v.replyPackets += packets;
        continue;
      }
      if (time >= firstStart) {
        v.firstPorts.insert(localPort);
        v.firstRemotePorts.insert(remotePort);
        v.firstNewest = std::max(v.firstNewest, time);
      }
      if (time >= secondStart) {
        v.secondPorts.insert(localPort);
        v.secondNewest = std::max(v.secondNewest, time);
      }
      ++v.countedEvents;
      v.countedPackets += packets;
    }
    return v;
  }

  // A stored reply stays one; a fresh match is stored once.
  bool IsReply(const Statement& detail, std::int64_t id, std::int64_t time, const NoiseEventFields& fields) {
    const bool stored = detail.ColumnInt64(17) != 0;
    ReplyEvidenceDiscard discard;
    discard.eventTime = time;
    discard.direction = static_cast<std::uint32_t>(fields.direction);
    discard.interfaceIndex = static_cast<std::uint32_t>(detail.ColumnInt64(10));
    discard.compartmentId = static_cast<std::uint32_t>(detail.ColumnInt64(11));
    discard.filterId = static_cast<std::uint64_t>(detail.ColumnInt64(12));
    discard.discardModule = static_cast<std::uint32_t>(detail.ColumnInt64(13));
    discard.discardReason = static_cast<std::uint32_t>(detail.ColumnInt64(14));
    discard.flags = static_cast<std::uint32_t>(detail.ColumnInt64(15));
    discard.addressFamily = fields.addressFamily;
    discard.protocol = static_cast<std::uint32_t>(fields.protocol);
    discard.localPort = static_cast<std::uint32_t>(fields.localPort);
    discard.remotePort = static_cast<std::uint32_t>(fields.remotePort);
    discard.localAddr = fields.localAddr;
    discard.remoteAddr = fields.remoteAddr;
    const std::optional<QUILL_REPLY_EVIDENCE_RECORD> send = replies.Match(discard);
    if (!send) return stored;
    if (!stored) {
      replyInsert.Reset();
      replyInsert.BindInt64(1, id, u"Failed to bind reply discard");
      replyInsert.BindInt64(2, static_cast<std::int64_t>(send->lastSendTime), u"Failed to bind reply send time");
      replyInsert.BindInt64(3, static_cast<std::int64_t>(send->flowId), u"Failed to bind reply flow");
      replyInsert.BindInt64(4, static_cast<std::int64_t>(driverSession), u"Failed to bind reply session");
      replyInsert.Step(u"Failed to save outgoing reply evidence");
    }
    return true;
  }

  // The one live device at the address, or 0 when there is none or it is
  // ambiguous.
  std::int64_t LookupDevice(std::uint32_t interfaceIndex, std::int32_t family,
                            const std::array<std::uint8_t, 16>& address, std::uint32_t length) {
    deviceLookup.Reset();
    deviceLookup.BindInt64(1, interfaceIndex, u"Failed to bind device lookup interface");
    deviceLookup.BindInt64(2, family, u"Failed to bind device lookup family");
    deviceLookup.BindBlob(3, address.data(), length);
    if (!deviceLookup.Step(u"Failed to query discard device lookup")) return 0;
    const std::int64_t first = deviceLookup.ColumnInt64(0);
    const bool firstExact = deviceLookup.ColumnInt64(1) != 0;
    if (!deviceLookup.Step(u"Failed to query discard device ambiguity")) return first;
    const bool secondExact = deviceLookup.ColumnInt64(1) != 0;
    return interfaceIndex != 0 && firstExact && !secondExact ? first : 0;
  }

  template <typename Candidate>
  LocalSecurityEvent EventFor(const Candidate& c, std::int64_t evidenceTime) {
    LocalSecurityEvent event;
    event.evidenceTime = evidenceTime;
    event.lastSeen = UnixOf(evidenceTime);
    event.interfaceIndex = c.interfaceIndex;
    event.addressFamily = c.addressFamily;
    event.hasIpAddr = c.remoteLength > 0;
    event.ipAddr = c.remoteAddr;
    event.deviceId = LookupDevice(c.interfaceIndex, c.addressFamily, c.remoteAddr, c.remoteLength);
    return event;
  }
};

std::string AddressOf(const std::array<std::uint8_t, 16>& address, std::uint32_t length, std::int32_t family) {
  return AddressText(address.data(), length, family);
}

}  // namespace

void AppDb::RunDiscardAnalysis(const std::function<ReplyEvidenceSnapshot()>& fetchReplyEvidence) {
  std::unique_lock lock(mutex_);
  if (db_ == nullptr) return;
  const std::int64_t now = platform::ClockSource::Current().SystemTimeAsFileTime() / 10'000 * 10'000;
  const DiscardAnalysisCandidates candidates = CollectDiscardAnalysisCandidates(now);
  const std::vector<SensitiveService> services = sensitiveServices_;
  std::optional<ReplyEvidenceSnapshot> evidence;
  if (!candidates.empty() && fetchReplyEvidence) {
    lock.unlock();
    try {
      evidence = fetchReplyEvidence();
    } catch (const std::exception& error) {
      ServiceLog::Warn("Reply evidence unavailable; analysis retains unmatched traffic: {}", error.what());
    } catch (...) {
      ServiceLog::Warn("Reply evidence unavailable; analysis retains unmatched traffic");
    }
    lock.lock();
    if (db_ == nullptr || !(discardAnalysis_ == candidates.settings) || !(sensitiveServices_ == services)) return;
  }
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin discard analysis transaction");
  if (!candidates.empty()) DetectDiscardThreats(candidates, now, evidence);
  PruneSecurityEvents(UnixTimeNow());
  transaction.Commit(u"Failed to commit discard analysis transaction");
}

void AppDb::DetectDiscardThreats(const DiscardAnalysisCandidates& candidates, std::int64_t now,
                                 const std::optional<ReplyEvidenceSnapshot>& evidence) {
  const SecurityDetectionSettings& s = candidates.settings;
  Detection detection(db_, candidates, now);
  detection.noise = noisePatterns_ ? noisePatterns_ : std::make_shared<const std::vector<NoisePattern>>();
  if (evidence) {
    detection.replies.Build(*evidence);
    detection.driverSession = evidence->driverSession;
  }

  for (const PortScanCandidate& c : candidates.portScans) {
    const bool tcp = c.protocol == 6;
    const std::int64_t first = WindowStart(now, tcp ? s.tcpProbeWindowSeconds : s.udpScanWindowSeconds);
    const std::int64_t second = tcp ? WindowStart(now, s.tcpScanWindowSeconds) : first;
    detection.BindCandidate(detection.portScanDetail, std::min(first, second), c.addressFamily, c.remoteAddr,
                            c.remoteLength, c.interfaceIndex, u"Failed to bind port-scan verification window",
                            u"Failed to bind port-scan verification family",
                            u"Failed to bind port-scan verification interface");
    detection.portScanDetail.BindInt64(6, c.protocol, u"Failed to bind port-scan verification protocol");
    const NoiseVerificationResult v = detection.Verify(detection.portScanDetail, first, second);
    const auto a = static_cast<std::int32_t>(v.firstPorts.size());
    const auto b = static_cast<std::int32_t>(v.secondPorts.size());
    const bool scan = tcp && b >= s.tcpScanDistinctPorts;
    const bool probe = tcp && a >= s.tcpProbeDistinctPorts;
    const bool udpScan = !tcp && a >= s.udpScanDistinctPorts;
    const std::string address = AddressOf(c.remoteAddr, c.remoteLength, c.addressFamily);
    if (!scan && !probe && !udpScan) {
      ServiceLog::Info(
          "portScan {} candidate from {} suppressed as background traffic: probe={} scan={} udp={} raw={}/{}/{} "
          "excludedPackets={}",
          tcp ? "TCP" : "UDP", address, a, b, a, c.tcpProbeCount, c.tcpScanCount, c.udpScanCount,
          v.noisePackets + v.replyPackets);
      continue;
    }
    const std::set<std::int32_t>& ports = scan ? v.secondPorts : v.firstPorts;
    LocalSecurityEvent event = detection.EventFor(c, scan ? v.secondNewest : v.firstNewest);
    event.category = "portScan";
    event.severity = scan ? 70 : (tcp ? 55 : 60);
    event.subjectKey = tcp ? "protocol:tcp" : "protocol:udp";
    const std::int32_t window = scan ? s.tcpScanWindowSeconds : (tcp ? s.tcpProbeWindowSeconds : s.udpScanWindowSeconds);
    event.detail = fmt::format("{} {} from {}: {} distinct blocked ports ({}-{}) within {}s", tcp ? "TCP" : "UDP",
                               scan || udpScan ? "port scan" : "port probe", address, ports.size(), ports.empty() ? 0 : *ports.begin(),
                               ports.empty() ? 0 : *ports.rbegin(), window) +
                   Exclusions(v);
    RecordSecurityEvent(event);
  }

  const std::int64_t sensitiveStart = WindowStart(now, s.sensitivePortWindowSeconds);
  const std::string windowText = FormatWindowText(s.sensitivePortWindowSeconds);
  for (const SensitiveSweepCandidate& c : candidates.sweeps) {
    detection.BindCandidate(detection.sweepDetail, sensitiveStart, c.addressFamily, c.remoteAddr, c.remoteLength,
                            c.interfaceIndex, u"Failed to bind sensitive TCP sweep verification window",
                            u"Failed to bind sensitive TCP sweep verification family",
                            u"Failed to bind sensitive TCP sweep verification interface");
    const NoiseVerificationResult v = detection.Verify(detection.sweepDetail, sensitiveStart, sensitiveStart);
    const std::string address = AddressOf(c.remoteAddr, c.remoteLength, c.addressFamily);
    if (static_cast<std::int32_t>(v.firstPorts.size()) < s.sensitiveTcpDistinctPorts) {
      ServiceLog::Info(
          "sensitivePortProbe TCP sweep from {} suppressed as background traffic: {} of {} ports remain after "
          "excluding {} packets",
          address, v.firstPorts.size(), c.portCount, v.noisePackets + v.replyPackets);
      continue;
    }
    LocalSecurityEvent event = detection.EventFor(c, v.firstNewest);
    event.category = "sensitivePortProbe";
    event.severity = 65;
    event.subjectKey = "protocol:tcp:sweep";
    event.detail = fmt::format(
                       "Windows blocked connection attempts to {} different watched TCP services (ports {}) from {} "
                       "within {}",
                       v.firstPorts.size(), JoinPorts(v.firstPorts), address, windowText) +
                   Exclusions(v);
    event.evidenceWindowSeconds = s.sensitivePortWindowSeconds;
    event.evidenceRecordCount = v.countedEvents;
    event.evidenceAttemptCount = static_cast<std::int64_t>(v.firstRemotePorts.size());
    event.evidenceRemoteCount = 1;
    RecordSecurityEvent(event);
  }

  for (const SensitivePortCandidate& c : candidates.ports) {
    const bool tcp = c.protocol == 6;
    detection.BindCandidate(detection.portDetail, sensitiveStart, c.addressFamily, c.remoteAddr, c.remoteLength,
                            c.interfaceIndex, u"Failed to bind sensitive-probe verification window",
                            u"Failed to bind sensitive-probe verification family",
                            u"Failed to bind sensitive-probe verification interface");
    detection.portDetail.BindInt64(6, c.protocol, u"Failed to bind sensitive-probe verification protocol");
    detection.portDetail.BindInt64(7, c.localPort, u"Failed to bind sensitive-probe verification port");
    const NoiseVerificationResult v = detection.Verify(detection.portDetail, sensitiveStart, sensitiveStart);
    // Each TCP attempt comes from a new source port.
    const std::int64_t remaining = tcp ? static_cast<std::int64_t>(v.firstRemotePorts.size()) : v.countedPackets;
    const std::int64_t required = c.level == 1 ? 1 : (tcp ? s.sensitiveTcpAttempts : s.sensitiveUdpAttempts);
    const std::string address = AddressOf(c.remoteAddr, c.remoteLength, c.addressFamily);
    if (remaining < required) {
      ServiceLog::Info(
          "sensitivePortProbe {} candidate on port {} from {} suppressed as background traffic: {} of {} attempts "
          "remain after excluding {} packets",
          tcp ? "TCP" : "UDP", c.localPort, address, remaining, tcp ? c.connections : c.packets,
          v.noisePackets + v.replyPackets);
      continue;
    }
    LocalSecurityEvent event = detection.EventFor(c, v.firstNewest);
    event.category = "sensitivePortProbe";
    event.severity = c.level == 1 || remaining >= 8 * required ? 65 : 30;
    event.subjectKey = fmt::format("protocol:{}:port:{}", tcp ? "tcp" : "udp", c.localPort);
    event.detail = (tcp ? fmt::format("Windows blocked {} connection attempts to {} (TCP port {}) from {} within {}",
                                      remaining, c.name, c.localPort, address, windowText)
                        : fmt::format("Windows blocked {} packets sent to {} (UDP port {}) from {} within {}",
                                      remaining, c.name, c.localPort, address, windowText)) +
                   Exclusions(v);
    event.evidenceWindowSeconds = s.sensitivePortWindowSeconds;
    event.evidenceRecordCount = v.countedEvents;
    event.evidenceAttemptCount = remaining;
    event.evidenceRemoteCount = 1;
    RecordSecurityEvent(event);
  }
}

}  // namespace quill
