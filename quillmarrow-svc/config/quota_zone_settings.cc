#include "config/quota_zone_settings.h"

namespace quill {

namespace {

void DefaultWhenZero(std::uint64_t& quota) {
  if (quota == 0) quota = QuotaZoneSettings::kDefaultQuotaBytes;
}

}  // namespace

void QuotaZoneSettings::Normalize() {
  if (activeResetType < static_cast<std::int32_t>(QuotaResetType::Hourly) ||
      activeResetType > static_cast<std::int32_t>(QuotaResetType::Manual)) {
    activeResetType = static_cast<std::int32_t>(QuotaResetType::Monthly);
  }
  DefaultWhenZero(hourlyQuotaBytes);
  DefaultWhenZero(dailyQuotaBytes);
  DefaultWhenZero(weeklyQuotaBytes);
  DefaultWhenZero(monthlyQuotaBytes);
  DefaultWhenZero(manualQuotaBytes);
  if (weeklyResetWeekday < 1 || weeklyResetWeekday > 7) weeklyResetWeekday = 1;
  if (monthlyResetDayOfMonth < 1 || monthlyResetDayOfMonth > 31) monthlyResetDayOfMonth = 1;
  hourlyResetDay = 0;
  dailyResetDay = 0;
  manualResetDay = 0;
}

}  // namespace quill
