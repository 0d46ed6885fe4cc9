// "overview.get_security_snapshot": listening services, who is connected to
// them and who contacted them lately, with the protection switches.
#include "requests/statistics_requests.h"

#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/system_clock_now.h"
#include "database/app_db.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "quilldrv/control_interface.h"
#include "statistics/live_connection_list.h"
#include "statistics/observed_connections_merge.h"
#include "statistics/service_contact_json.h"
#include "statistics/socket_owner_lookup.h"

namespace quill {
namespace {

constexpr std::int64_t kHistorySeconds = 86400;
constexpr char kUnavailableText[] = "Security overview is unavailable.";
constexpr std::uint32_t kLiveSections = QUILL_SECTION_INSTANCES | QUILL_SECTION_FLOWS | QUILL_SECTION_IDENTITIES;

// What the driver and the connection tracker gave; a failure keeps what was
// gathered before it.
struct DriverView {
  bool available = false;
  std::vector<std::uint8_t> snapshot;
  std::vector<DriverAppIdentity> known;
  std::vector<CnnStatsRow> pending;
};

}  // namespace

std::string HandleOverviewGetSecuritySnapshot(ServiceRuntime& runtime, RuntimeStatistics& statistics) {
  // The method's failures carry their own text, or a fixed one.
  try {
    const ServiceConfig config = runtime.CurrentConfig();
    const std::int64_t checkedAt =
        platform::FileTimeToUnixSeconds(platform::ClockSource::Current().SystemTimeAsFileTime());
    DriverView driver;
    driver.available = runtime.DeviceOpen();
    if (driver.available) {
      std::lock_guard lock(runtime.StatisticsMutex());
      try {
        driver.snapshot = runtime.Device().GetNodeData(kLiveSections, 0);
        runtime.FlushNewDriverApps();
        driver.known = runtime.Device().GetKnownApps();
        if (config.cnnStatsEnabled) {
          driver.pending = statistics.TrafficLocked().Tracker().QueryRange(
              checkedAt - kHistorySeconds, checkedAt + 1, SystemClockNow(), config.statsUpdateIntervalMinutes);
        }
      } catch (...) {
        driver.available = false;
      }
    }
    PlatformSocketOwnerLookup lookup;
    LiveConnectionList live = BuildLiveConnections(driver.snapshot, driver.known, lookup);
    runtime.RegisterListeningApps(live.rows);
    ServiceContactCache::Copy history = statistics.ServiceContacts().Get(
        checkedAt - kHistorySeconds, platform::ClockSource::Current().TickCount(), AppDb::ReadServiceContacts);
    Merge(history.contacts, driver.pending);
    return SerializeLiveConnectionStatus(live, history.contacts, config, driver.available, history.historyError,
                                         checkedAt);
  } catch (const platform::HresultError&) {
    throw;
  } catch (const std::exception& error) {
    if (*error.what() == '\0') throw std::runtime_error(kUnavailableText);
    throw;
  } catch (...) {
    throw std::runtime_error(kUnavailableText);
  }
}

}  // namespace quill
