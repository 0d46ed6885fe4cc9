// A running service runtime whose database holds kReportRows connection
// rows, one bucket a second from kFirstBucket, made once per program: 50
// application identities, 50 users whose SIDs the machine cannot name,
// 5,000 remote addresses, three in four rows outbound, one in ten UDP. The
// scripted driver has no applications and no flows, and the machine's clock
// moves only when the benchmark moves it; the statistics worker looks at it
// again only after its longest wait (weeks), so it never sweeps on its own
// and the benchmark's requests are the only readers. A second, read-only sqlite
// connection to the same file runs the plain aggregates.
#pragma once

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "database/app_db.h"
#include "firewall/tests/scripted_device.h"
#include "host/runtime_statistics.h"
#include "host/service_runtime.h"
#include "host/tests/running_runtime.h"
#include "host/tests/scripted_traffic_driver.h"
#include "platform/clock.h"
#include "platform/in_process_service_manager.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "requests/ui_request_dispatch.h"
#include "world_size.h"

namespace quill::bench {

inline const std::int64_t kReportRows = WorldSize<std::int64_t>(1'000'000, 2'000);
inline constexpr std::int64_t kFirstBucket = 1'700'000'000;
inline constexpr int kIdentities = 50;
inline constexpr int kUsers = 50;
inline constexpr int kRemoteAddresses = 5'000;

// The SID of user `index`: a domain account the machine has no name for,
// so each lookup is one call that fails after the directory's delay.
inline std::u16string UserSid(int index) {
  return platform::Utf8ToUtf16(fmt::format("S-1-5-21-100-200-300-{}", 1001 + index));
}

// What one plain aggregate gave: its groups and the sums over them.
struct AggregateResult {
  std::int64_t groups = 0;
  std::uint64_t receivedBytes = 0;
};

class CnnReportWorld {
 public:
  CnnReportWorld() {
    clock_.SetSystemTime(platform::UnixSecondsToFileTime(k12h00) + 5'000'000);
    device_.Park(IOCTL_QUILL_WAIT_EVENT);
    testing::AnswerDriverStart(device_);
    device_.On(IOCTL_QUILL_GET_NODE_DATA, [this](const testing::ScriptedCall& call) { return driver_.Answer(call); });
    manager_ = testing::QuilldrvServiceManager();
    RuntimeComponents components;
    components.statistics = std::make_unique<RuntimeStatistics>();
    runtime_ = std::make_unique<ServiceRuntime>(std::move(components), RuntimeTiming{});
    runtime_->SetUiRequestServer(&ServeUiRequest);
    run_ = testing::StartRuntime(*runtime_, std::chrono::seconds(30)).run;
    FillConnectionRows();
  }

  ~CnnReportWorld() {
    sqlite3_close(reader_);
    runtime_->RequestStop();
    run_.wait();
  }

  ServiceRuntime& Runtime() { return *runtime_; }

  // The reply of `method` through the runtime's UI request dispatcher, as
  // a client's reader thread gets it; empty when the request failed.
  std::string Ask(const std::string& method, const std::string& parameters) {
    const testing::UiAnswer answer = testing::DispatchUiRequest(*runtime_, method, parameters);
    return answer.routed && answer.response.success ? answer.response.message : std::string();
  }

  // A day later on the wall clock: every user name is due for a new lookup.
  void LetUserNamesAge() {
    clock_.SetSystemTime(clock_.SystemTimeAsFileTime() + std::int64_t{86'400} * 10'000'000);
  }

  // Runs `sql` with ?1 = `periodStart` and ?2 = `periodEnd` on the reader
  // connection and reads every group it gives; column 2 of each group is
  // its received bytes. Groups -1 when the query fails.
  AggregateResult Aggregate(const char* sql, std::int64_t periodStart, std::int64_t periodEnd) {
    AggregateResult result;
    sqlite3_stmt* query = nullptr;
    if (sqlite3_prepare_v2(Reader(), sql, -1, &query, nullptr) != SQLITE_OK) return {-1, 0};
    sqlite3_bind_int64(query, 1, periodStart);
    sqlite3_bind_int64(query, 2, periodEnd);
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(query)) == SQLITE_ROW) {
      ++result.groups;
      result.receivedBytes += static_cast<std::uint64_t>(sqlite3_column_int64(query, 2));
    }
    sqlite3_finalize(query);
    if (step != SQLITE_DONE) return {-1, 0};
    return result;
  }

 private:
  static constexpr std::int64_t k12h00 = 1767268800;  // 2026-01-01 12:00:00 UTC
  static constexpr char16_t kDataFolder[] = u"C:\\ProgramData\\Tallowmere\\Quillmarrow";
  static constexpr std::int64_t kBatch = 50'000;
  static constexpr std::int32_t kRemotePorts[] = {443, 80, 53, 8443};

  static CnnStatsRow MakeRow(std::int64_t i, const std::vector<ObservedApp>& apps,
                             const std::vector<std::u16string>& sids) {
    CnnStatsRow row;
    const ObservedApp& app = apps[static_cast<std::size_t>(i % kIdentities)];
    const bool outbound = i % 4 != 0;
    const auto address = static_cast<std::uint32_t>(i % kRemoteAddresses);
    row.appIdentityId = app.appIdentityId;
    row.appId = app.appId;
    row.drvFlowId = static_cast<std::uint64_t>(i % 200'000 + 1);
    row.userSid = sids[static_cast<std::size_t>(i / 3 % kUsers)];
    row.direction = outbound ? 1 : 0;
    row.zone = static_cast<std::int32_t>(i % 2);
    row.kind = outbound ? 1 : 2;
    row.addressFamily = 4;
    row.protocol = i % 10 == 9 ? 17 : 6;
    row.localAddr = {192, 168, 1, 10};
    row.remoteAddr = {10, 0, static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(address)};
    row.localPort = outbound ? static_cast<std::int32_t>(49'152 + i % 1'000) : static_cast<std::int32_t>(80 + i % 3);
    row.remotePort = outbound ? kRemotePorts[i % 4] : static_cast<std::int32_t>(49'152 + i % 1'000);
    row.bucketStart = kFirstBucket + i;
    row.bucketEnd = row.bucketStart + 60;
    row.createTime = row.updatedTime = row.bucketStart;
    row.inboundBytes = 1'000 + static_cast<std::uint64_t>(i % 7);
    row.outboundBytes = 200 + static_cast<std::uint64_t>(i % 3);
    return row;
  }

  void FillConnectionRows() {
    AppDb& db = runtime_->Database();
    std::vector<ObservedApp> apps;
    for (int k = 0; k < kIdentities; ++k) {
      apps.push_back({static_cast<std::uint32_t>(k + 1), 0, 0, u"",
                      platform::Utf8ToUtf16(fmt::format("C:\\Apps\\app{}.exe", k)), UserSid(0)});
    }
    db.UpsertApps(apps);
    std::vector<std::u16string> sids;
    for (int k = 0; k < kUsers; ++k) sids.push_back(UserSid(k));
    std::vector<CnnStatsRow> batch;
    batch.reserve(kBatch);
    for (std::int64_t first = 0; first < kReportRows; first += kBatch) {
      batch.clear();
      const std::int64_t end = std::min(first + kBatch, kReportRows);
      for (std::int64_t i = first; i < end; ++i) batch.push_back(MakeRow(i, apps, sids));
      db.InsertCnnStats(batch);
    }
  }

  sqlite3* Reader() {
    if (reader_ == nullptr) {
      const std::string file = machine_.HostPath(std::u16string(kDataFolder) + u"\\quill-stats.db");
      sqlite3_open_v2(file.c_str(), &reader_, SQLITE_OPEN_READONLY, nullptr);
      sqlite3_busy_timeout(reader_, 20'000);
    }
    return reader_;
  }

  platform::ManualClock clock_;
  platform::ScopedClockOverride clockOverride_{clock_};
  platform::TestMachine machine_;
  testing::ScriptedDevice device_;
  testing::ScriptedTrafficDriver driver_{{}};
  std::unique_ptr<platform::InProcessServiceManager> manager_;
  std::unique_ptr<ServiceRuntime> runtime_;
  std::future<int> run_;
  sqlite3* reader_ = nullptr;
};

}  // namespace quill::bench
