// The built-in noise patterns seeded at open: new keys are added, known ones
// get their texts and match fields rewritten, the user's enabled choice stays.
#include <sqlite3.h>

#include <array>

#include "database/app_db.h"
#include "database/db_text.h"
#include "database/sqlite_access.h"
#include "common/service_log.h"

namespace quill {

namespace {

constexpr std::int64_t kNoiseSeedVersion = 1;
constexpr int kAny = -1;

struct BuiltinPattern {
  const char* key;
  const char* label;
  const char* description;
  int direction, zone, family, protocol, localMin, localMax, remoteMin, remoteMax;
};

constexpr std::array<BuiltinPattern, 16> kBuiltinPatterns = {{
    {"spotifyConnect", "Spotify Connect discovery", "Spotify desktop client presence beacon broadcast on the LAN.",
     kAny, 0, kAny, 17, 57621, 57621, 57621, 57621},
    {"ssdp", "SSDP / UPnP discovery", "Universal Plug and Play device discovery chatter.", kAny, 0, kAny, 17, 1900,
     1900, kAny, kAny},
    {"ssdpReply", "SSDP search response", "Late UPnP search response arriving after the search socket closed.", 0, 0,
     kAny, 17, 49152, 65535, 1900, 1900},
    {"wsDiscovery", "WS-Discovery", "Windows device discovery (printers, scanners) multicast chatter.", kAny, 0, kAny,
     17, 3702, 3702, kAny, kAny},
    {"wsDiscoveryReply", "WS-Discovery response", "Late WS-Discovery response arriving after the probe socket closed.",
     0, 0, kAny, 17, 49152, 65535, 3702, 3702},
    {"mdns", "mDNS / Bonjour", "Multicast DNS name and service discovery chatter.", kAny, 0, kAny, 17, 5353, 5353,
     kAny, kAny},
    {"llmnr", "LLMNR name lookup", "Link-local multicast name resolution chatter.", kAny, 0, kAny, 17, 5355, 5355,
     kAny, kAny},
    {"netbiosNs", "NetBIOS name service chatter", "NetBIOS name query/registration broadcasts between Windows hosts.",
     kAny, 0, 4, 17, 137, 137, 137, 137},
    {"netbiosDgm", "NetBIOS datagram / SMB browser", "NetBIOS datagram and browser service broadcasts.", kAny, 0, 4,
     17, 138, 138, 138, 138},
    {"dhcp", "DHCP", "IPv4 address lease negotiation broadcasts.", kAny, kAny, 4, 17, 67, 68, 67, 68},
    {"dhcpv6", "DHCPv6", "IPv6 address configuration chatter.", kAny, 0, 6, 17, 546, 547, 546, 547},
    {"lateDnsReply", "Late DNS reply", "DNS response arriving after the querying socket already closed.", 0, kAny,
     kAny, 17, 49152, 65535, 53, 53},
    {"igmp", "IGMP group management", "IPv4 multicast group membership housekeeping.", kAny, 0, 4, 2, kAny, kAny,
     kAny, kAny},
    {"icmpv6NdMld", "ICMPv6 neighbor discovery / MLD", "IPv6 neighbor discovery and multicast listener housekeeping.",
     kAny, 0, 6, 58, 130, 143, kAny, kAny},
    {"dropboxLan", "Dropbox LAN sync discovery", "Dropbox client searching for LAN sync peers.", kAny, 0, kAny, 17,
     17500, 17500, kAny, kAny},
    {"steamLan", "Steam local discovery", "Steam client searching for local streaming/download peers.", kAny, 0, kAny,
     17, 27036, 27036, kAny, kAny},
}};

}  // namespace

void AppDb::SeedBuiltinNoisePatterns() {
  if (db_ == nullptr) return;
  {
    Statement version(db_, "SELECT CAST(value AS INTEGER) FROM schemaMeta WHERE key = 'noisePatternsSeedVersion';",
                      u"Failed to prepare noise-pattern seed version query");
    if (version.Step(u"Failed to prepare noise-pattern seed version query") && version.ColumnInt64(0) >= 1) return;
  }
  TransactionGuard transaction(db_, TransactionForm::Long, u"Failed to begin noise-pattern seed transaction");
  {
    // The user's enabled choice, the id and createdAt survive a reseed.
    Statement upsert(db_,
                     "INSERT INTO noisePatterns(source, enabled, builtinKey, label, description, direction, zone, "
                     "addressFamily, protocol, localPortMin, localPortMax, remotePortMin, remotePortMax, "
                     "localAddrClass, remoteAddrClass, createdAt, updatedAt) "
                     "VALUES('builtin', 1, ?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, NULL, NULL, ?12, ?12) "
                     "ON CONFLICT(builtinKey) DO UPDATE SET label = excluded.label, "
                     "description = excluded.description, direction = excluded.direction, zone = excluded.zone, "
                     "addressFamily = excluded.addressFamily, protocol = excluded.protocol, "
                     "localPortMin = excluded.localPortMin, localPortMax = excluded.localPortMax, "
                     "remotePortMin = excluded.remotePortMin, remotePortMax = excluded.remotePortMax, "
                     "updatedAt = excluded.updatedAt;",
                     u"Failed to prepare noise-pattern seed upsert");
    const std::int64_t now = UnixTimeNow();
    for (const BuiltinPattern& p : kBuiltinPatterns) {
      upsert.Reset();
      upsert.BindUtf8Text(1, p.key);
      upsert.BindUtf8Text(2, p.label);
      upsert.BindUtf8Text(3, p.description);
      const int fields[] = {p.direction, p.zone,     p.family,    p.protocol,
                            p.localMin,  p.localMax, p.remoteMin, p.remoteMax};
      for (int i = 0; i < 8; ++i) {
        if (fields[i] < 0) {
          upsert.BindNull(4 + i, u"Failed to bind noise-pattern seed null");
        } else {
          upsert.BindInt64(4 + i, fields[i], u"Failed to bind noise-pattern seed value");
        }
      }
      upsert.BindInt64(12, now, u"Failed to bind noise-pattern seed timestamp");
      upsert.Step(u"Failed to upsert noise-pattern seed");
    }
  }
  ExecSql(db_, "INSERT OR REPLACE INTO schemaMeta(key, value) VALUES('noisePatternsSeedVersion', '1');",
          u"Failed to update noise-pattern seed version");
  transaction.Commit(u"Failed to commit noise-pattern seed transaction");
  ServiceLog::Info("Seeded builtin noise patterns; count={} seedVersion={}", kBuiltinPatterns.size(),
                   kNoiseSeedVersion);
}

}  // namespace quill
