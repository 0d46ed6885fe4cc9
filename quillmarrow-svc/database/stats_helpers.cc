#include "database/stats_helpers.h"

#include <fmt/format.h>

#include <limits>

#include "platform/clock.h"

namespace quill {

std::string IpMetadataOrderBy(std::string_view sortKey, bool ascending) {
  const std::string_view d = ascending ? "ASC" : "DESC";
  if (sortKey == "dnsName") {
    return fmt::format(
        "normalizedName COLLATE NOCASE {}, addressFamily ASC, address ASC, source COLLATE NOCASE ASC, "
        "recordType ASC, id ASC",
        d);
  }
  if (sortKey == "ipAddress") {
    return fmt::format(
        "addressFamily {}, address {}, normalizedName COLLATE NOCASE ASC, source COLLATE NOCASE ASC, "
        "recordType ASC, id ASC",
        d, d);
  }
  if (sortKey == "source") {
    return fmt::format(
        "source COLLATE NOCASE {}, normalizedName COLLATE NOCASE ASC, addressFamily ASC, address ASC, id ASC", d);
  }
  const std::string_view column = sortKey == "firstSeen" ? "firstSeen" : "lastSeen";
  return fmt::format("{} {}, normalizedName COLLATE NOCASE ASC, addressFamily ASC, address ASC, id ASC", column, d);
}

namespace {

constexpr std::int64_t kDay = 86400;

std::int64_t OffsetAt(std::int64_t unixTime) {
  return platform::ClockSource::Current().LocalOffsetSeconds(platform::UnixSecondsToFileTime(unixTime));
}

// Civil date of a day count since 1970-01-01 (proleptic Gregorian).
void CivilFromDays(std::int64_t days, std::int64_t& year, unsigned& month) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  month = mp < 10 ? mp + 3 : mp - 9;
  year = static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
}

std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(year - era * 400);
  const unsigned doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// The UTC time whose local time is `local` (seconds of local wall time
// counted like Unix time), with the offset that holds at that moment.
std::int64_t UtcOfLocal(std::int64_t local) {
  std::int64_t utc = local - OffsetAt(local);
  utc = local - OffsetAt(utc);
  return local - OffsetAt(utc);
}

std::uint64_t SaturatingAdd(std::uint64_t x, std::uint64_t y) {
  return x > std::numeric_limits<std::uint64_t>::max() - y ? std::numeric_limits<std::uint64_t>::max() : x + y;
}

}  // namespace

void FoldBucketIntoCalendarUnit(CalendarBuckets& buckets, std::int64_t unixTime, std::string_view unit,
                                std::uint64_t a, std::uint64_t b) {
  const std::int64_t local = unixTime + OffsetAt(unixTime);
  std::int64_t year = 0;
  unsigned month = 1;
  CivilFromDays(FloorDiv(local, kDay), year, month);
  const std::int64_t start = UtcOfLocal(DaysFromCivil(year, unit == "year" ? 1 : month, 1) * kDay);
  auto& entry = buckets[start];
  entry.first = SaturatingAdd(entry.first, a);
  entry.second = SaturatingAdd(entry.second, b);
}

}  // namespace quill
