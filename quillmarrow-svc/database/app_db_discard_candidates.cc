// The settings of the discard analysis and its first, cheap step: grouped
// reads of recent inbound local-network discards that find the hosts worth
// a closer look.
#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "database/app_db.h"
#include "database/discard_eligibility.h"
#include "database/sqlite_access.h"
#include "database/row_helpers.h"

namespace quill {

namespace {

constexpr char kCreatePolicies[] =
    "CREATE TEMP TABLE IF NOT EXISTS sensitiveServicePolicies(protocol INTEGER NOT NULL, port INTEGER NOT NULL, "
    "level INTEGER NOT NULL, name TEXT NOT NULL, PRIMARY KEY(protocol, port));";

template <typename Candidate>
void ReadAddress(const Statement& row, int column, Candidate& candidate) {
  candidate.remoteLength = static_cast<std::uint32_t>(ReadBlobColumn16(row, column, candidate.remoteAddr));
}

std::vector<PortScanCandidate> CollectPortScans(sqlite3* db, const SecurityDetectionSettings& s, std::int64_t now) {
  const std::int64_t probe = WindowStart(now, s.tcpProbeWindowSeconds);
  const std::int64_t scan = WindowStart(now, s.tcpScanWindowSeconds);
  const std::int64_t udp = WindowStart(now, s.udpScanWindowSeconds);
  Statement query(db,
                  std::string("SELECT addressFamily, remoteAddr, protocol, interfaceIndex, "
                              "COUNT(DISTINCT CASE WHEN eventTime >= ?2 THEN localPort END) AS probe, "
                              "COUNT(DISTINCT CASE WHEN eventTime >= ?3 THEN localPort END) AS scan, "
                              "COUNT(DISTINCT CASE WHEN eventTime >= ?4 THEN localPort END) AS udp "
                              "FROM discardEvents WHERE eventTime >= ?1 AND protocol IN (6, 17) AND ") +
                      kEligibleDiscard +
                      " GROUP BY addressFamily, remoteAddr, protocol, interfaceIndex "
                      "HAVING (protocol = 6 AND (probe >= ?5 OR scan >= ?6)) OR (protocol = 17 AND udp >= ?7);",
                  u"Failed to prepare discard candidates");
  const std::int64_t binds[] = {std::min({probe, scan, udp}), probe, scan, udp, s.tcpProbeDistinctPorts,
                                s.tcpScanDistinctPorts, s.udpScanDistinctPorts};
  for (int i = 0; i < 7; ++i) query.BindInt64(i + 1, binds[i], u"Failed to bind discard candidates");
  std::vector<PortScanCandidate> candidates;
  while (query.Step(u"Failed to read discard candidates")) {
    PortScanCandidate c;
    c.addressFamily = static_cast<std::int32_t>(query.ColumnInt64(0));
    ReadAddress(query, 1, c);
    c.protocol = static_cast<std::int32_t>(query.ColumnInt64(2));
    c.interfaceIndex = static_cast<std::uint32_t>(query.ColumnInt64(3));
    c.tcpProbeCount = query.ColumnInt64(4);
    c.tcpScanCount = query.ColumnInt64(5);
    c.udpScanCount = query.ColumnInt64(6);
    candidates.push_back(c);
  }
  return candidates;
}

std::vector<SensitiveSweepCandidate> CollectSweeps(sqlite3* db, const SecurityDetectionSettings& s,
                                                   std::int64_t now) {
  Statement query(db,
                  std::string("SELECT e.addressFamily, e.remoteAddr, e.interfaceIndex, COUNT(DISTINCT e.localPort) "
                              "FROM discardEvents e JOIN sensitiveServicePolicies p ON p.protocol = e.protocol AND "
                              "p.port = e.localPort WHERE e.eventTime >= ?1 AND e.protocol = 6 AND ") +
                      kEligibleDiscardE +
                      " GROUP BY e.addressFamily, e.remoteAddr, e.interfaceIndex "
                      "HAVING COUNT(DISTINCT e.localPort) >= ?2;",
                  u"Failed to prepare discard candidates");
  query.BindInt64(1, WindowStart(now, s.sensitivePortWindowSeconds), u"Failed to bind discard candidates");
  query.BindInt64(2, s.sensitiveTcpDistinctPorts, u"Failed to bind discard candidates");
  std::vector<SensitiveSweepCandidate> candidates;
  while (query.Step(u"Failed to read discard candidates")) {
    SensitiveSweepCandidate c;
    c.addressFamily = static_cast<std::int32_t>(query.ColumnInt64(0));
    ReadAddress(query, 1, c);
    c.interfaceIndex = static_cast<std::uint32_t>(query.ColumnInt64(2));
    c.portCount = query.ColumnInt64(3);
    candidates.push_back(c);
  }
  return candidates;
}

std::vector<SensitivePortCandidate> CollectPorts(sqlite3* db, const SecurityDetectionSettings& s, std::int64_t now) {
  Statement query(db,
                  std::string("SELECT e.addressFamily, e.remoteAddr, e.protocol, e.localPort, "
                              "SUM(MAX(e.coalescedCount, 1)) AS packets, COUNT(DISTINCT e.remotePort) AS connections, "
                              "p.level, p.name, e.interfaceIndex FROM discardEvents e JOIN sensitiveServicePolicies p "
                              "ON p.protocol = e.protocol AND p.port = e.localPort WHERE e.eventTime >= ?1 AND ") +
                      kEligibleDiscardE +
                      " GROUP BY e.addressFamily, e.remoteAddr, e.protocol, e.localPort, p.level, p.name, "
                      "e.interfaceIndex HAVING p.level = 1 OR (p.level = 0 AND e.protocol = 6 AND connections >= ?2) "
                      "OR (p.level = 0 AND e.protocol = 17 AND packets >= ?3);",
                  u"Failed to prepare discard candidates");
  query.BindInt64(1, WindowStart(now, s.sensitivePortWindowSeconds), u"Failed to bind discard candidates");
  query.BindInt64(2, s.sensitiveTcpAttempts, u"Failed to bind discard candidates");
  query.BindInt64(3, s.sensitiveUdpAttempts, u"Failed to bind discard candidates");
  std::vector<SensitivePortCandidate> candidates;
  while (query.Step(u"Failed to read discard candidates")) {
    SensitivePortCandidate c;
    c.addressFamily = static_cast<std::int32_t>(query.ColumnInt64(0));
    ReadAddress(query, 1, c);
    c.protocol = static_cast<std::int32_t>(query.ColumnInt64(2));
    c.localPort = static_cast<std::int32_t>(query.ColumnInt64(3));
    c.packets = query.ColumnInt64(4);
    c.connections = query.ColumnInt64(5);
    c.level = static_cast<std::int32_t>(query.ColumnInt64(6));
    c.name = query.ColumnIsNull(7) ? "watched service" : query.ColumnUtf8(7);
    c.interfaceIndex = static_cast<std::uint32_t>(query.ColumnInt64(8));
    candidates.push_back(std::move(c));
  }
  return candidates;
}

}  // namespace

void AppDb::ConfigureDiscardAnalysis(const SecurityDetectionSettings& settings,
                                     const std::vector<SensitiveService>& services) {
  std::string error;
  if (!settings.Validate(error)) throw std::invalid_argument(error);
  if (!ValidateSensitiveServices(services, error)) throw std::invalid_argument(error);
  std::lock_guard lock(mutex_);
  if (db_ != nullptr) {
    ExecSql(db_, kCreatePolicies, u"Failed to initialize sensitive service policies");
    TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to initialize sensitive service policies");
    ExecSql(db_, "DELETE FROM sensitiveServicePolicies;", u"Failed to initialize sensitive service policies");
    {
      Statement insert(db_, "INSERT INTO sensitiveServicePolicies(protocol, port, level, name) VALUES(?1, ?2, ?3, ?4);",
                       u"Failed to prepare sensitive service policy update");
      for (const SensitiveService& service : services) {
        if (!service.enabled) continue;
        insert.Reset();
        insert.BindInt64(1, service.protocol, u"Failed to bind sensitive service protocol");
        insert.BindInt64(2, service.port, u"Failed to bind sensitive service port");
        insert.BindInt64(3, service.level == kSensitiveLevelHigh ? 1 : 0, u"Failed to bind sensitive service level");
        insert.BindUtf8Text(4, service.name);
        insert.Step(u"Failed to insert sensitive service policy");
      }
    }
    transaction.Commit(u"Failed to commit sensitive service policies");
  }
  discardAnalysis_ = settings;
  sensitiveServices_ = services;
}

DiscardAnalysisCandidates AppDb::CollectDiscardAnalysisCandidates(std::int64_t now) {
  DiscardAnalysisCandidates candidates;
  candidates.settings = discardAnalysis_;
  // The watched-service table lives with the connection; an analysis before
  // the first configuration finds it empty.
  ExecSql(db_, kCreatePolicies, u"Failed to prepare discard candidates");
  if (discardAnalysis_.portScanDetectionEnabled) candidates.portScans = CollectPortScans(db_, discardAnalysis_, now);
  if (discardAnalysis_.sensitiveServiceDetectionEnabled) {
    candidates.sweeps = CollectSweeps(db_, discardAnalysis_, now);
    candidates.ports = CollectPorts(db_, discardAnalysis_, now);
  }
  if (!candidates.empty()) {
    Statement highest(db_, "SELECT COALESCE(MAX(id), 0) FROM discardEvents;", u"Failed to prepare discard candidates");
    if (highest.Step(u"Failed to read discard candidates")) candidates.maxDiscardId = highest.ColumnInt64(0);
  }
  return candidates;
}

}  // namespace quill
