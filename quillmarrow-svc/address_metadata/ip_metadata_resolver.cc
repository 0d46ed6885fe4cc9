#include "address_metadata/ip_metadata_resolver.h"

#include <algorithm>
#include <system_error>

#include "address_metadata/dns_cache_reader.h"
#include "address_metadata/dns_name_check.h"
#include "address_metadata/name_record.h"
#include "common/ptr_lookup.h"
#include "common/dns_name.h"
#include "common/fnv1a.h"
#include "common/service_log.h"
#include "common/system_clock_now.h"
#include "common/text_conversion.h"
#include "platform/clock.h"
#include "platform/error.h"
#include "platform/sync.h"
#include "platform/wmi.h"

namespace quill {
namespace {

namespace pf = platform;
using namespace std::chrono_literals;

constexpr auto kLongestWait = 5s;
constexpr auto kFlushEvery = 2s;
constexpr auto kRewriteAfter = 60s;
constexpr auto kFailureRest = 24h;
constexpr auto kSessionRetry = 600s;
constexpr auto kStatsLogEvery = 900s;
constexpr std::int32_t kPtrConfidence = 45;
constexpr std::int64_t kPtrLifetimeSeconds = 86400;

IpMetadataResolver::Clock::time_point SteadyNow() { return pf::ClockSource::Current().SteadyNow(); }
std::int64_t UnixNow() { return SystemClockToUnixSeconds(SystemClockNow()); }

IpMetadataResolver::Config Clamped(const ServiceConfig& config) {
  IpMetadataResolver::Config clamped;
  clamped.enabled = config.ipMetadataEnabled;
  clamped.windowsDns = config.dnsCachePollingEnabled;
  clamped.pollingIntervalSeconds = std::clamp(config.dnsCachePollingIntervalSeconds, 10, 3600);
  clamped.reverseDns = config.reverseDnsEnabled;
  clamped.reverseDnsMaxLookupsPerMinute = std::clamp(config.reverseDnsMaxLookupsPerMinute, 1, 600);
  return clamped;
}

}  // namespace

std::size_t IpMetadataResolver::PendingKeyHash::operator()(const PendingKey& key) const {
  std::uint64_t hash = IpAddressKeyHasher{}(key.key);
  const auto mix = [&hash](std::string_view text) {
    hash ^= Fnv1a64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())) +
            0x9E3779B97F4A7C15ULL + (hash << 6) + (hash >> 2);
  };
  mix(key.normalizedName);
  mix(key.recordType);
  return static_cast<std::size_t>(hash);
}

IpMetadataResolver::IpMetadataResolver(IpMetadataStore& store) : store_(store) {
  // The pending map fills up to its limit between flushes; it never rehashes.
  pending_.reserve(kMaxPendingRecords);
}

IpMetadataResolver::~IpMetadataResolver() {
  Stop();
  session_.Stop();
}

void IpMetadataResolver::Start() {
  std::lock_guard lock(mutex_);
  if (started_) return;
  stop_ = false;
  started_ = true;
  nextPoll_ = {};
  nextLookup_ = {};
  worker_ = platform::Thread([this] { WorkerLoop(); });
}

void IpMetadataResolver::Stop() {
  {
    std::lock_guard lock(mutex_);
    if (!started_) return;
    stop_ = true;
    WakeLocked();
  }
  if (worker_.IsCurrentThread()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur));
  }
  if (worker_.Joinable()) worker_.JoinFor(pf::INFINITE);
  std::lock_guard lock(mutex_);
  started_ = false;
}

void IpMetadataResolver::ApplyConfig(const ServiceConfig& config) {
  std::lock_guard lock(mutex_);
  config_ = Clamped(config);
  WakeLocked();
}

IpMetadataResolver::Config IpMetadataResolver::CurrentConfig() const {
  std::lock_guard lock(mutex_);
  return config_;
}

void IpMetadataResolver::EnqueueReverseLookups(const std::vector<IpAddressKey>& keys) {
  std::lock_guard lock(mutex_);
  if (!config_.enabled || !config_.reverseDns) return;
  const Clock::time_point now = SteadyNow();
  std::erase_if(failures_, [now](const auto& entry) { return entry.second <= now; });
  for (const IpAddressKey& given : keys) {
    if (lookupQueue_.size() >= kMaxQueuedLookups) break;
    const IpAddressKey key = MapIpv4MappedKey(given);
    if ((key.addressFamily != 4 && key.addressFamily != 6) || IsUnspecifiedAddress(key)) continue;
    if (queued_.contains(key) || failures_.contains(key)) continue;
    lookupQueue_.push_back(key);
    queued_.insert(key);
  }
  WakeLocked();
}

void IpMetadataResolver::QueueEventRecords(std::vector<IpMetadataRecord>&& records) {
  std::lock_guard lock(mutex_);
  const bool wasEmpty = pending_.empty();
  for (IpMetadataRecord& record : records) {
    IpAddressKey key;
    key.addressFamily = record.addressFamily;
    key.address = record.address;
    PendingKey pendingKey{key, record.normalizedName, record.recordType};
    const auto found = pending_.find(pendingKey);
    if (found != pending_.end()) {
      IpMetadataRecord& existing = found->second;
      existing.lastSeen = std::max(existing.lastSeen, record.lastSeen);
      existing.expiresAt = std::max(existing.expiresAt, record.expiresAt);
      existing.hitCount += record.hitCount;
    } else if (pending_.size() >= kMaxPendingRecords) {
      ++queueDropped_;
    } else {
      pending_.emplace(std::move(pendingKey), std::move(record));
    }
  }
  if (wasEmpty && !pending_.empty()) WakeLocked();
}

std::size_t IpMetadataResolver::QueuedLookupCount() const {
  std::lock_guard lock(mutex_);
  return lookupQueue_.size();
}

std::uint64_t IpMetadataResolver::QueueDropped() const {
  std::lock_guard lock(mutex_);
  return queueDropped_;
}

void IpMetadataResolver::WakeLocked() {
  wake_.Set();
}

void IpMetadataResolver::WorkerLoop() {
  const pf::HRESULT joined = pf::CoInitializeEx(pf::ComApartment::Multithreaded);
  if (pf::Failed(joined) && joined != pf::RPC_E_CHANGED_MODE) {
    ServiceLog::Warn("IP metadata resolver could not initialize COM; hr=0x{:08X}", static_cast<std::uint32_t>(joined));
    return;
  }
  const pf::HRESULT security =
      pf::CoInitializeSecurity(pf::RPC_C_AUTHN_LEVEL_DEFAULT, pf::RPC_C_IMP_LEVEL_IMPERSONATE, pf::EOAC_NONE);
  if (pf::Failed(security) && security != pf::RPC_E_TOO_LATE) {
    ServiceLog::Warn("IP metadata resolver could not initialize COM security; hr=0x{:08X}",
                     static_cast<std::uint32_t>(security));
  }
  ServiceLog::Info("IP metadata resolver started");
  for (;;) {
    const std::optional<Clock::time_point> wakeAt = RunTurn();
    if (!wakeAt) break;
    const Clock::time_point now = SteadyNow();
    if (*wakeAt <= now) continue;
    const auto wait = std::min<Clock::duration>(*wakeAt - now, kLongestWait);
    pf::WaitForEvent(wake_, static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
  }
  FinishWorker();
  if (pf::Succeeded(joined)) pf::CoUninitialize();
}

std::optional<IpMetadataResolver::Clock::time_point> IpMetadataResolver::RunTurn() {
  Config config;
  {
    std::lock_guard lock(mutex_);
    if (stop_) return std::nullopt;
    config = config_;
  }
  UpdateDnsEventSession(config);
  DueWork due;
  Clock::time_point now = SteadyNow();
  {
    std::lock_guard lock(mutex_);
    if (stop_) return std::nullopt;
    due = TakeDueWorkLocked(now);
    if (!due.Any()) return NextWakeLocked(now);
  }
  if (due.poll) PollDnsCache();
  if (!due.records.empty()) StoreRecords(due.records);
  if (due.lookup) ResolveReverseDns(*due.lookup);
  return now;
}

IpMetadataResolver::DueWork IpMetadataResolver::TakeDueWorkLocked(Clock::time_point now) {
  DueWork due;
  if (config_.enabled && config_.windowsDns && now >= nextPoll_) {
    due.poll = true;
    nextPoll_ = sessionActive_ ? Clock::time_point::max() : now + std::chrono::seconds(config_.pollingIntervalSeconds);
  }
  if (config_.enabled && config_.reverseDns && !lookupQueue_.empty() &&
      (nextLookup_ == Clock::time_point{} || now >= nextLookup_)) {
    due.lookup = lookupQueue_.front();
    lookupQueue_.pop_front();
    queued_.erase(*due.lookup);
    const auto spacing =
        std::chrono::milliseconds(std::max(100, 60000 / std::max(1, config_.reverseDnsMaxLookupsPerMinute)));
    nextLookup_ = now + spacing;
  }
  if (!pending_.empty() && now >= nextFlush_) {
    due.records = TakePendingEventRecordsLocked(now, false);
    nextFlush_ = now + kFlushEvery;
  }
  return due;
}

IpMetadataResolver::Clock::time_point IpMetadataResolver::NextWakeLocked(Clock::time_point now) const {
  Clock::time_point wakeAt = now + kLongestWait;
  if (config_.enabled && config_.windowsDns) wakeAt = std::min(wakeAt, nextPoll_);
  if (config_.enabled && config_.reverseDns && !lookupQueue_.empty() && nextLookup_ != Clock::time_point{}) {
    wakeAt = std::min(wakeAt, nextLookup_);
  }
  if (!pending_.empty()) wakeAt = std::min(wakeAt, nextFlush_);
  return wakeAt;
}

std::vector<IpMetadataRecord> IpMetadataResolver::TakePendingEventRecordsLocked(Clock::time_point now, bool force) {
  std::vector<IpMetadataRecord> taken;
  taken.reserve(pending_.size());
  for (auto entry = pending_.begin(); entry != pending_.end();) {
    const auto written = written_.find(entry->first);
    const bool due = force || written == written_.end() || now - written->second >= kRewriteAfter;
    if (!due) {
      ++entry;
      continue;
    }
    auto node = pending_.extract(entry++);
    taken.push_back(std::move(node.mapped()));
    if (written == written_.end()) {
      const auto added = written_.emplace(std::move(node.key()), now).first;
      writeOrder_.emplace_back(now, &added->first);
    } else if (written->second != now) {
      written->second = now;
      writeOrder_.emplace_back(now, &written->first);
    }
  }
  while (!writeOrder_.empty() && now - writeOrder_.front().first > kRewriteAfter) {
    const auto written = written_.find(*writeOrder_.front().second);
    if (written->second == writeOrder_.front().first) written_.erase(written);
    writeOrder_.pop_front();
  }
  return taken;
}

void IpMetadataResolver::UpdateDnsEventSession(const Config& config) {
  const bool wanted = config.enabled && config.windowsDns;
  const Clock::time_point now = SteadyNow();
  if (sessionActive_ && (!wanted || !session_.Running())) {
    session_.Stop();
    sessionActive_ = false;
    if (wanted) {
      nextSessionStart_ = now + kSessionRetry;
      ServiceLog::Warn("DNS lookup events stopped; reading the Windows DNS cache until the session can restart");
    } else {
      nextSessionStart_ = now;
    }
    std::lock_guard lock(mutex_);
    nextPoll_ = now;
  }
  if (wanted && !sessionActive_ && now >= nextSessionStart_) {
    if (session_.Start([this](std::vector<IpMetadataRecord>&& records) { QueueEventRecords(std::move(records)); })) {
      sessionActive_ = true;
      nextStatsLog_ = now + kStatsLogEvery;
      std::lock_guard lock(mutex_);
      nextPoll_ = now;
    } else {
      nextSessionStart_ = now + kSessionRetry;
      ServiceLog::Info("Reading the Windows DNS cache every {} seconds until lookup events can start",
                       config.pollingIntervalSeconds);
    }
  }
  if (sessionActive_ && now >= nextStatsLog_) {
    nextStatsLog_ = now + kStatsLogEvery;
    const auto loss = session_.QueryLoss();
    const std::uint64_t lost = loss ? std::uint64_t{loss->eventsLost} + loss->realTimeBuffersLost : 0;
    ServiceLog::Info("DNS lookup events; events={} records={} ignored={} malformed={} lost={} queueDropped={}",
                     session_.Events(), session_.Records(), session_.Ignored(), session_.Malformed(), lost,
                     QueueDropped());
  }
}

void IpMetadataResolver::PollDnsCache() {
  try {
    const std::vector<IpMetadataRecord> records = DnsCacheEntriesToRecords(ReadDnsClientCache(), UnixNow());
    if (!records.empty()) store_.UpsertIpMetadata(records);
    ServiceLog::Debug("Polled DNS client cache for IP metadata; recordCount={}", records.size());
  } catch (const std::exception& error) {
    ServiceLog::Warn("DNS client cache metadata poll failed: {}", error.what());
  }
}

void IpMetadataResolver::StoreRecords(const std::vector<IpMetadataRecord>& records) {
  try {
    store_.UpsertIpMetadata(records);
    ServiceLog::Debug("Stored DNS lookup names; recordCount={}", records.size());
  } catch (const std::exception& error) {
    ServiceLog::Warn("Storing DNS lookup names failed: {}", error.what());
  }
}

void IpMetadataResolver::ResolveReverseDns(const IpAddressKey& key) {
  const std::int64_t now = UnixNow();
  try {
    if (store_.HasFreshIpMetadata(key, now)) return;
  } catch (const std::exception& error) {
    ServiceLog::Debug("Fresh IP metadata check failed before reverse DNS: {}", error.what());
  }
  if (key.addressFamily != 4 && key.addressFamily != 6) return;
  const std::u16string answer = QueryPtrName(key.addressFamily, key.address, [this] {
    std::lock_guard lock(mutex_);
    return stop_;
  });
  const std::string name = WideToUtf8(answer);
  // A name that cannot be stored as given counts as no answer.
  if (name.empty() || !IsPrintableDnsName(name)) {
    std::lock_guard lock(mutex_);
    if (!stop_) failures_[key] = SteadyNow() + kFailureRest;
    return;
  }
  const std::string normalized = NormalizeDnsName(name);
  if (normalized.empty()) return;
  const IpMetadataRecord record =
      MakeNameRecord(key, {name, normalized, "reverseDns", "PTR", kPtrConfidence}, now, now + kPtrLifetimeSeconds);
  try {
    store_.UpsertIpMetadata({record});
  } catch (const std::exception& error) {
    ServiceLog::Warn("Storing reverse DNS name failed: {}", error.what());
  }
}

void IpMetadataResolver::FinishWorker() {
  session_.Stop();
  sessionActive_ = false;
  std::vector<IpMetadataRecord> records;
  {
    std::lock_guard lock(mutex_);
    records = TakePendingEventRecordsLocked(SteadyNow(), true);
  }
  if (!records.empty()) StoreRecords(records);
  ServiceLog::Info("IP metadata resolver stopped");
}

}  // namespace quill
