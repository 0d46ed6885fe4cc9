// The stored-contact reader: recent inbound TCP contacts from the connection
// rows, on a private query-only connection.
#include <sqlite3.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "common/reply_format.h"
#include "common/service_paths.h"
#include "database/app_db.h"
#include "database/query_only_reader.h"
#include "database/row_helpers.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/status.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill {
namespace {

constexpr char kPragmas[] = "PRAGMA query_only=ON; PRAGMA busy_timeout=2000;";

// Inbound (direction 0) TCP contacts other than listening (kind 3) and
// loopback (flag 0x2) ones; the window counts its total groups before the
// limit.
constexpr char kContactsSql[] =
    "SELECT c.addressFamily, c.localAddr, c.localPort, c.remoteAddr, c.appId, MAX(c.updatedTime) AS lastSeen, "
    "COALESCE(m.displayName, ''), COUNT(*) OVER () "
    "FROM cnnStats c LEFT JOIN appMetadata m ON m.appId = c.appId "
    "WHERE c.bucketStart >= ?1 AND c.updatedTime >= ?2 AND c.direction = 0 AND c.protocol = 6 AND c.kind <> 3 "
    "AND (c.flags & 2) = 0 AND (c.inboundBytes > 0 OR c.outboundBytes > 0) "
    "GROUP BY c.addressFamily, c.localAddr, c.localPort, c.remoteAddr, c.appId "
    "ORDER BY lastSeen DESC, c.appId ASC, c.localPort ASC, c.remoteAddr ASC "
    "LIMIT ?3;";

using Query = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

std::u16string DatabasePath() { return ServicePaths::GetDataDirectory() + u"\\quill-stats.db"; }

std::array<std::uint8_t, 16> AddressColumn(sqlite3_stmt* statement, int column, std::int32_t family) {
  const int length = sqlite3_column_bytes(statement, column);
  const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(statement, column));
  if (length != (family == 4 ? 4 : 16) || bytes == nullptr) {
    throw std::runtime_error("Invalid service contact address evidence.");
  }
  std::array<std::uint8_t, 16> address{};
  std::copy(bytes, bytes + length, address.begin());
  return address;
}

ServiceContact ContactOf(sqlite3_stmt* statement) {
  const std::int64_t family = sqlite3_column_int64(statement, 0);
  if (family != 4 && family != 6) throw std::runtime_error("Invalid service contact address evidence.");
  ServiceContact contact;
  contact.family = static_cast<std::int32_t>(family);
  contact.localAddress = FormatScopedIpAddress(contact.family, AddressColumn(statement, 1, contact.family), 0);
  contact.localPort = static_cast<std::uint32_t>(sqlite3_column_int64(statement, 2));
  contact.remoteAddress = FormatScopedIpAddress(contact.family, AddressColumn(statement, 3, contact.family), 0);
  contact.appId = sqlite3_column_int64(statement, 4);
  contact.lastSeen = sqlite3_column_int64(statement, 5);
  const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(statement, 6));
  if (name != nullptr) contact.appName = name;
  contact.state = "observed";
  return contact;
}

}  // namespace

ObservedConnections AppDb::ReadServiceContacts(std::int64_t since) {
  ObservedConnections contacts;
  contacts.since = since;
  contacts.checkedAt = platform::FileTimeToUnixSeconds(platform::ClockSource::Current().SystemTimeAsFileTime());
  const std::u16string path = DatabasePath();
  const ReaderConnection connection = OpenQueryOnlyReader(path, kPragmas, u"Failed to open service contact reader",
                                                          u"Failed to configure service contact reader");
  sqlite3* db = connection.get();
  sqlite3_stmt* raw = nullptr;
  const int prepared = sqlite3_prepare_v2(db, kContactsSql, -1, &raw, nullptr);
  const Query query(raw, sqlite3_finalize);
  ThrowIfSqliteError(prepared, db, u"Failed to prepare service contacts", path);
  ThrowIfSqliteError(sqlite3_bind_int64(raw, 1, since - kDaySeconds), db, u"Failed to prepare service contacts", path);
  ThrowIfSqliteError(sqlite3_bind_int64(raw, 2, since), db, u"Failed to prepare service contacts", path);
  ThrowIfSqliteError(sqlite3_bind_int64(raw, 3, static_cast<std::int64_t>(ObservedConnections::kMaxRows)), db,
                     u"Failed to prepare service contacts", path);
  for (;;) {
    const int step = sqlite3_step(raw);
    if (step == SQLITE_DONE) break;
    if (step != SQLITE_ROW) ThrowIfSqliteError(step, db, u"Failed to read service contacts", path);
    contacts.total = sqlite3_column_int64(raw, 7);
    contacts.rows.push_back(ContactOf(raw));
  }
  return contacts;
}

}  // namespace quill
