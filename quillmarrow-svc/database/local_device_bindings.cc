// The trusted IP-to-MAC bindings of a correlation batch and the local-network
// checks built on them. A different hardware address is staged as a
// candidate and replaces the trusted one only when seen again 5 to 180 s
// later; events wait until the security baseline is armed, so the inventory
// found at installation raises none.
#include <fmt/format.h>

#include <algorithm>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/local_device_batch.h"

namespace quill {

namespace {

constexpr std::int64_t kCandidateWindowSeconds = 180;
constexpr std::int64_t kCandidateSettleSeconds = 5;
constexpr std::int64_t kRefreshSeconds = 600;
constexpr std::int64_t kFanOutThreshold = 4;

using MacBytes = std::string;

MacBytes MacOf(const LocalDeviceDetection& o) {
  return MacBytes(reinterpret_cast<const char*>(o.macAddr.data()), std::min<std::size_t>(o.macLength, 32));
}

MacBytes BlobColumn(const Statement& row, int column) {
  const void* bytes = sqlite3_column_blob(row.get(), column);
  const int count = sqlite3_column_bytes(row.get(), column);
  if (bytes == nullptr || count <= 0) return {};
  return MacBytes(static_cast<const char*>(bytes), std::min(count, 32));
}

std::string Hex(const MacBytes& mac) { return LowerHex(reinterpret_cast<const std::uint8_t*>(mac.data()), mac.size()); }

const std::uint8_t* Bytes(const MacBytes& mac) { return reinterpret_cast<const std::uint8_t*>(mac.data()); }

struct BindingRow {
  std::int64_t id = 0;
  MacBytes trusted;
  bool isRouter = false;
  bool isGateway = false;
  std::int64_t lastSeen = 0;
  std::int64_t confirmed = 0;
  MacBytes candidate;  // empty: none staged
  std::int64_t candidateFirst = 0;
  std::int64_t candidateLast = 0;
  std::int64_t changeCount = 0;
};

// The event as the binding checks raise it: no application, no evidence
// counts, and the event's own time as its evidence time.
struct LocalEvent {
  const char* category;
  std::int32_t severity;
  const LocalDeviceDetection* at = nullptr;  // interface, family and address; null: none
  MacBytes mac;
  MacBytes prior;
  std::int64_t deviceId = 0;
  std::string detail;
  std::int64_t time = 0;
  std::string subjectKey;
};

LocalSecurityEvent ToSecurityEvent(const LocalEvent& e) {
  LocalSecurityEvent event;
  event.category = e.category;
  event.severity = e.severity;
  if (e.at != nullptr) {
    event.interfaceIndex = e.at->interfaceIndex;
    event.addressFamily = e.at->addressFamily;
    event.hasIpAddr = true;
    std::copy_n(e.at->ipAddr.begin(), AddressLength(e.at->addressFamily), event.ipAddr.begin());
  } else {
    event.addressFamily = 4;
  }
  std::copy(e.mac.begin(), e.mac.end(), event.macAddr.begin());
  event.macLength = static_cast<std::uint32_t>(e.mac.size());
  std::copy(e.prior.begin(), e.prior.end(), event.priorMacAddr.begin());
  event.priorMacLength = static_cast<std::uint32_t>(e.prior.size());
  event.deviceId = e.deviceId;
  event.detail = e.detail;
  event.firstSeen = e.time;
  event.lastSeen = e.time;
  event.subjectKey = e.subjectKey;
  return event;
}

std::string AddressOf(const LocalDeviceDetection& o) {
  return AddressText(o.ipAddr.data(), AddressLength(o.addressFamily), o.addressFamily);
}

LocalEvent RogueRouter(const LocalDeviceDetection& o, const MacBytes& m, std::int64_t deviceId) {
  return {"rogueRouter",
          75,
          &o,
          m,
          {},
          deviceId,
          fmt::format("{} ({}) began advertising as a router", AddressOf(o), Hex(m)),
          o.detectionTime,
          {}};
}

bool IsRecentCandidate(const BindingRow& row, std::int64_t t) {
  return !row.candidate.empty() && row.candidateFirst >= 1 && row.candidateFirst <= t &&
         t - row.candidateFirst <= kCandidateWindowSeconds;
}

}  // namespace

std::optional<bool> LocalDeviceBatch::RecentBindingClaim(const LocalDeviceDetection& o, const std::string& mac,
                                                         std::int64_t from, std::int64_t to) {
  Statement& claim = *bindingClaim_;
  claim.Reset();
  claim.BindInt64(1, o.interfaceIndex, u"Failed to bind claim interface");
  claim.BindInt64(2, o.addressFamily, u"Failed to bind claim family");
  claim.BindBlob(3, o.ipAddr.data(), AddressLength(o.addressFamily));
  claim.BindBlob(4, Bytes(mac), mac.size());
  claim.BindInt64(5, from, u"Failed to bind claim cutoff");
  claim.BindInt64(6, to, u"Failed to bind claim end");
  if (!claim.Step(u"Failed to query recent binding claim") || claim.ColumnIsNull(0)) return std::nullopt;
  return claim.ColumnInt64(0) != 0;
}

void LocalDeviceBatch::ReportIpAddressConflict(const LocalDeviceDetection& o, bool rowGateway, const std::string& p,
                                               const std::string& q) {
  const std::int64_t t = o.detectionTime;
  const bool gateway = rowGateway || o.isGateway;
  const bool pRouter = RecentBindingClaim(o, p, t - kCandidateWindowSeconds, t).value_or(false);
  const bool qRouter = RecentBindingClaim(o, q, t - kCandidateWindowSeconds, t).value_or(false);
  const MacBytes& low = std::min(p, q);
  const MacBytes& high = std::max(p, q);
  std::string detail = fmt::format("{} was confirmed at both {} and {} within {} seconds on interface {}", AddressOf(o),
                                   Hex(p), Hex(q), kCandidateWindowSeconds, o.interfaceIndex);
  if (pRouter && qRouter) {
    detail += "; both conflicting claimants advertised as routers";
  } else if (pRouter || qRouter) {
    detail += fmt::format("; {} advertised as a router", Hex(pRouter ? p : q));
  }
  const std::int32_t severity = gateway ? 85 : (pRouter || qRouter) ? 75 : 65;
  db_.RecordSecurityEvent(ToSecurityEvent(
      {"ipAddressConflict", severity, &o, low, high, 0, std::move(detail), t, Hex(low) + "|" + Hex(high)}));
}

void LocalDeviceBatch::ApplyBinding(const LocalDeviceDetection& o, std::int64_t deviceId, bool newDevice) {
  const std::int64_t t = o.detectionTime;
  const MacBytes m = MacOf(o);
  Statement& lookup = *bindingLookup_;
  lookup.Reset();
  lookup.BindInt64(1, o.interfaceIndex, u"Failed to bind binding interface");
  lookup.BindInt64(2, o.addressFamily, u"Failed to bind binding family");
  lookup.BindBlob(3, o.ipAddr.data(), AddressLength(o.addressFamily));
  if (!lookup.Step(u"Failed to query address binding")) {
    Statement& insert = *bindingInsert_;
    insert.Reset();
    insert.BindInt64(1, o.interfaceIndex, u"Failed to bind binding insert interface");
    insert.BindInt64(2, o.addressFamily, u"Failed to bind binding insert family");
    insert.BindBlob(3, o.ipAddr.data(), AddressLength(o.addressFamily));
    insert.BindBlob(4, Bytes(m), m.size());
    insert.BindInt64(5, o.isRouter ? 1 : 0, u"Failed to bind binding insert router");
    insert.BindInt64(6, o.isGateway ? 1 : 0, u"Failed to bind binding insert gateway");
    insert.BindInt64(7, t, u"Failed to bind binding insert time");
    insert.Step(u"Failed to insert address binding");
    bindingChanged_ = true;
    if (baselineArmed_ && newDevice) {
      db_.RecordSecurityEvent(
          ToSecurityEvent({"newDevice",
                           20,
                           &o,
                           m,
                           {},
                           deviceId,
                           fmt::format("new device {} ({}) appeared on the local network", AddressOf(o), Hex(m)),
                           t,
                           {}}));
    }
    return;
  }
  const BindingRow row{lookup.ColumnInt64(0),      BlobColumn(lookup, 1), lookup.ColumnInt64(2) != 0,
                       lookup.ColumnInt64(3) != 0, lookup.ColumnInt64(4), lookup.ColumnInt64(5),
                       BlobColumn(lookup, 6),      lookup.ColumnInt64(7), lookup.ColumnInt64(8),
                       lookup.ColumnInt64(9)};
  BindingRow next = row;
  const auto takeObservation = [&](const MacBytes& trusted) {
    next.trusted = trusted;
    next.isRouter = o.isRouter;
    next.isGateway = o.isGateway;
    next.lastSeen = t;
    next.confirmed = t;
  };
  const auto clearCandidate = [&] {
    next.candidate.clear();
    next.candidateFirst = 0;
    next.candidateLast = 0;
  };

  if (row.confirmed == 0) {
    takeObservation(m);
    clearCandidate();
    bindingChanged_ = true;
  } else if (std::max(row.confirmed, row.candidateLast) >= t) {
    return;
  } else if (m == row.trusted) {
    const bool recent = IsRecentCandidate(row, t);
    const bool conflicting = recent && t - row.candidateFirst >= kCandidateSettleSeconds;
    if (baselineArmed_ && conflicting) {
      ReportIpAddressConflict(o, row.isGateway, row.trusted, row.candidate);
    } else if (baselineArmed_ && o.isRouter && !row.isRouter && !o.isGateway && !row.isGateway) {
      db_.RecordSecurityEvent(ToSecurityEvent(RogueRouter(o, m, deviceId)));
    }
    takeObservation(row.trusted);
    if (!recent || conflicting) clearCandidate();
    if (t - row.confirmed >= kRefreshSeconds) bindingChanged_ = true;
  } else if (m == row.candidate && IsRecentCandidate(row, t)) {
    if (t - row.candidateFirst < kCandidateSettleSeconds) {
      next.candidateLast = t;
    } else if (row.candidateFirst < row.confirmed) {
      if (baselineArmed_) ReportIpAddressConflict(o, row.isGateway, row.trusted, row.candidate);
      clearCandidate();
    } else {
      takeObservation(m);
      clearCandidate();
      ++next.changeCount;
      bindingChanged_ = true;
      if (baselineArmed_ && (o.isGateway || row.isGateway)) {
        std::string detail = fmt::format("gateway {} changed from {} to {} after two confirmed observations (if{})",
                                         AddressOf(o), Hex(row.trusted), Hex(m), o.interfaceIndex);
        if (IsLocallyAdministeredMac(Bytes(row.trusted), row.trusted.size()) &&
            IsLocallyAdministeredMac(Bytes(m), m.size())) {
          detail += ". Both addresses are locally administered. This may be expected address rotation";
        }
        db_.RecordSecurityEvent(ToSecurityEvent(
            {"gatewayMacChange", 35, &o, m, row.trusted, deviceId, std::move(detail), t, "gatewayMacChangeNotice"}));
      } else if (baselineArmed_ && o.isRouter && !row.isRouter) {
        db_.RecordSecurityEvent(ToSecurityEvent(RogueRouter(o, m, deviceId)));
      }
    }
  } else {
    if (baselineArmed_ && IsRecentCandidate(row, t) && row.candidate != m &&
        (t - row.confirmed <= kCandidateWindowSeconds ||
         RecentBindingClaim(o, m, t - kCandidateWindowSeconds, t - kCandidateSettleSeconds).has_value())) {
      ReportIpAddressConflict(o, row.isGateway, row.candidate, m);
    }
    next.candidate = m;
    next.candidateFirst = t;
    next.candidateLast = t;
  }

  Statement& update = *bindingUpdate_;
  update.Reset();
  update.BindInt64(1, row.id, u"Failed to bind binding update id");
  update.BindBlob(2, Bytes(next.trusted), next.trusted.size());
  update.BindInt64(3, next.isRouter ? 1 : 0, u"Failed to bind binding update router");
  update.BindInt64(4, next.isGateway ? 1 : 0, u"Failed to bind binding update gateway");
  update.BindInt64(5, next.lastSeen, u"Failed to bind binding update last seen");
  update.BindInt64(6, next.changeCount, u"Failed to bind binding update change count");
  update.BindInt64(7, next.confirmed, u"Failed to bind binding update confirmation");
  if (next.candidate.empty()) {
    update.BindNull(8, u"Failed to bind binding update null candidate");
  } else {
    update.BindBlob(8, Bytes(next.candidate), next.candidate.size());
  }
  update.BindInt64(9, next.candidateFirst, u"Failed to bind binding update candidate first seen");
  update.BindInt64(10, next.candidateLast, u"Failed to bind binding update candidate last seen");
  update.Step(u"Failed to update address binding");
}

void LocalDeviceBatch::CheckNetwork() {
  if (!baselineArmed_) {
    ExecSql(sql_, "INSERT OR IGNORE INTO schemaMeta (key, value) VALUES ('localSecurityBaseline', '1');",
            u"Failed to arm local security baseline");
    return;
  }
  if (!bindingChanged_) return;
  Statement& fanOut = *fanOut_;
  fanOut.Reset();
  fanOut.BindInt64(1, 4, u"Failed to bind fan-out family");
  fanOut.BindInt64(2, latest_ - kRefreshSeconds, u"Failed to bind fan-out freshness");
  fanOut.BindInt64(3, kFanOutThreshold, u"Failed to bind fan-out threshold");
  std::vector<LocalEvent> events;
  while (fanOut.Step(u"Failed to iterate MAC fan-out")) {
    const MacBytes mac = BlobColumn(fanOut, 0);
    const bool gateway = fanOut.ColumnInt64(2) != 0;
    events.push_back({"macFanout",
                      gateway ? 90 : 70,
                      nullptr,
                      mac,
                      {},
                      0,
                      fmt::format("MAC {} is bound to {} IPv4 addresses{}", Hex(mac), fanOut.ColumnInt64(1),
                                  gateway ? " including the gateway" : ""),
                      latest_,
                      {}});
  }
  for (const LocalEvent& event : events) db_.RecordSecurityEvent(ToSecurityEvent(event));
}

}  // namespace quill
