// Traffic quota of one zone (local network or internet): the active reset type
// and five periods, each a quota in bytes and a reset day. The runtime uses
// the pair of the active type.
#pragma once

#include <cstdint>

namespace quill {

// Reset types as stored in the record.
enum class QuotaResetType : std::int32_t {
  Hourly = 1,
  Daily = 2,
  Weekly = 3,
  Monthly = 4,
  Manual = 5,
};

struct QuotaZoneSettings {
  static constexpr std::uint64_t kDefaultQuotaBytes = 21474836480ull;  // 20 GiB

  std::int32_t activeResetType = static_cast<std::int32_t>(QuotaResetType::Monthly);
  std::uint64_t hourlyQuotaBytes = kDefaultQuotaBytes;
  std::int32_t hourlyResetDay = 0;
  std::uint64_t dailyQuotaBytes = kDefaultQuotaBytes;
  std::int32_t dailyResetDay = 0;
  std::uint64_t weeklyQuotaBytes = kDefaultQuotaBytes;
  std::int32_t weeklyResetWeekday = 1;  // 1 Monday .. 7 Sunday, local time
  std::uint64_t monthlyQuotaBytes = kDefaultQuotaBytes;
  std::int32_t monthlyResetDayOfMonth = 1;  // 1..31
  std::uint64_t manualQuotaBytes = kDefaultQuotaBytes;
  std::int32_t manualResetDay = 0;

  // In place: a zero quota becomes 20 GiB, a weekday outside 1..7 becomes 1,
  // a day of month outside 1..31 becomes 1, a reset type outside 1..5 becomes
  // monthly, and the reset days of the hourly, daily and manual periods 0.
  void Normalize();

  bool operator==(const QuotaZoneSettings&) const = default;
};

// The two zones of the file's "topQuotas" block, local network first.
struct TopQuotaSettings {
  QuotaZoneSettings localNetwork;
  QuotaZoneSettings internet;

  bool operator==(const TopQuotaSettings&) const = default;
};

}  // namespace quill
