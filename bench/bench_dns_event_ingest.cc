// The address-metadata resolver ingesting 100,000 completed-query events
// (each one name and one address): the session's record handler parses each
// event's user data and queues its record, and the resolver's turns write
// the coalesced records every 2 s (a manual clock), 4,000 at a time, into
// the database. The baseline upserts the same rows, in the same batches,
// straight into the store with AppDb::UpsertIpMetadata, in the same run.
// Goal: at least half the bare rate.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "address_metadata/dns_event_records.h"
#include "address_metadata/dns_event_session.h"
#include "address_metadata/ip_metadata_resolver.h"
#include "baseline_ratio.h"
#include "database/app_db.h"
#include "platform/dns_client_events.h"
#include "platform/manual_clock.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "world_size.h"

namespace {

namespace pf = quill::platform;

const int kEvents = quill::bench::WorldSize(100'000, 2'000);
const std::size_t kBatch = quill::bench::WorldSize<std::size_t>(4'000, 500);  // below the resolver's 4,096 pending records
constexpr std::int64_t kNow = 1767225600;

std::string AddressText(int i) {
  return "10." + std::to_string(i >> 16 & 0xFF) + "." + std::to_string(i >> 8 & 0xFF) + "." + std::to_string(i & 0xFF);
}

std::vector<std::vector<std::uint8_t>> MakeEvents() {
  std::vector<std::vector<std::uint8_t>> events;
  events.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    const std::string name = "host" + std::to_string(i) + ".example.test";
    events.push_back(pf::BuildDnsQueryCompletedUserData(
        {pf::Utf8ToUtf16(name), 1, 0, 0, pf::Utf8ToUtf16(AddressText(i) + ";")}));
  }
  return events;
}

// The rows the events give, in batches as the resolver writes them.
std::vector<std::vector<quill::IpMetadataRecord>> MakeBatches(const std::vector<std::vector<std::uint8_t>>& events) {
  std::vector<std::vector<quill::IpMetadataRecord>> batches(1);
  for (const auto& event : events) {
    if (batches.back().size() == kBatch) batches.emplace_back();
    for (auto& record : quill::DnsQueryEventToRecords(*quill::ParseDnsQueryCompletedEvent(event), kNow)) {
      batches.back().push_back(std::move(record));
    }
  }
  return batches;
}

void BM_ResolverIngest(benchmark::State& state) {
  const auto events = MakeEvents();
  pf::ManualClock clock;
  pf::ScopedClockOverride clockOverride(clock);
  quill::ServiceConfig config;
  config.dnsCachePollingEnabled = false;
  config.reverseDnsEnabled = false;
  for (auto _ : state) {
    state.PauseTiming();
    pf::TestMachine machine;
    quill::AppDb db(u"C:\\data");
    db.Open();
    quill::AppDbIpMetadataStore store(db);
    quill::IpMetadataResolver resolver(store);
    resolver.ApplyConfig(config);
    // A running session hands its records to the resolver; the events are
    // given to its record handler here, as its processing thread would.
    quill::DnsEventSession session;
    if (!session.Start([&resolver](std::vector<quill::IpMetadataRecord>&& records) {
          resolver.QueueEventRecords(std::move(records));
        })) {
      state.SkipWithError("the event session did not start");
      break;
    }
    state.ResumeTiming();
    pf::EventRecord record;
    record.eventHeader.providerId = pf::kDnsClientProvider;
    record.eventHeader.eventDescriptor.id = pf::kDnsQueryCompletedEventId;
    for (int i = 0; i < kEvents; ++i) {
      record.userData = events[i].data();
      record.userDataLength = static_cast<std::uint16_t>(events[i].size());
      session.HandleEventRecord(record);
      if ((i + 1) % kBatch == 0 || i + 1 == kEvents) {
        clock.Advance(std::chrono::seconds(2));
        resolver.RunTurn();
      }
    }
    state.PauseTiming();
    if (session.Records() != static_cast<std::uint64_t>(kEvents)) state.SkipWithError("records were lost");
    session.Stop();
    db.Close();
    state.ResumeTiming();
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kEvents) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_BareUpsert(benchmark::State& state) {
  const auto batches = MakeBatches(MakeEvents());
  for (auto _ : state) {
    state.PauseTiming();
    pf::TestMachine machine;
    quill::AppDb db(u"C:\\data");
    db.Open();
    state.ResumeTiming();
    for (const auto& batch : batches) db.UpsertIpMetadata(batch);
    state.PauseTiming();
    db.Close();
    state.ResumeTiming();
  }
  state.counters["rows_per_second"] =
      benchmark::Counter(static_cast<double>(kEvents) * state.iterations(), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_BareUpsert)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResolverIngest)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return quill::bench::RunWithRatios(
      argc, argv, {{"BM_ResolverIngest/real_time", "BM_BareUpsert/real_time", "rows_per_second", ">= 0.5"}});
}
