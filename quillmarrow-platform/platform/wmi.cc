#include "platform/wmi.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>

#include "platform/dns_client_host.h"
#include "platform/text.h"

namespace quill::platform {

struct ScopedDnsClientCache::State {
  mutable std::mutex mutex;
  std::vector<Instance> instances;                     // mutex
  std::array<HRESULT, 5> failures{};                   // mutex; S_OK: none
  std::optional<std::size_t> timeOutAfter;             // mutex
  std::uint32_t queries = 0;                           // mutex
};

struct WbemEnumerator::State {
  std::vector<ScopedDnsClientCache::Instance> instances;
  std::size_t next = 0;
  std::optional<std::size_t> timeOutAfter;
  std::shared_ptr<ScopedDnsClientCache::State> cache;
};

namespace {

constexpr std::u16string_view kNamespace = u"root\\standardcimv2";
constexpr std::u16string_view kClass = u"msft_dnsclientcache";

struct ThreadApartment {
  std::optional<ComApartment> apartment;
  std::uint32_t initCount = 0;
};
thread_local ThreadApartment current_apartment;
std::atomic<bool> process_security_set{false};

std::mutex installedCacheMutex;
std::shared_ptr<ScopedDnsClientCache::State> installedCache;  // installedCacheMutex

std::shared_ptr<ScopedDnsClientCache::State> Installed() {
  std::lock_guard lock(installedCacheMutex);
  return installedCache;
}

HRESULT StepFailure(WmiStep step) {
  const auto cache = Installed();
  if (!cache) return S_OK;
  std::lock_guard lock(cache->mutex);
  return cache->failures[static_cast<std::size_t>(step)];
}

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  return text;
}

// "SELECT <list> FROM <class>" with the class lower-cased; nothing for any
// other text.
std::optional<std::u16string> QueriedClass(std::u16string_view query) {
  const std::u16string lower = AsciiLower(Trim(query));
  if (!lower.starts_with(u"select ")) return std::nullopt;
  const std::size_t from = lower.find(u" from ");
  if (from == std::u16string::npos || Trim(std::u16string_view(lower).substr(7, from - 7)).empty()) {
    return std::nullopt;
  }
  const std::u16string_view target = Trim(std::u16string_view(lower).substr(from + 6));
  if (target.empty() || target.find(u' ') != std::u16string_view::npos) return std::nullopt;
  return std::u16string(target);
}

}  // namespace

HRESULT CoInitializeEx(ComApartment apartment) {
  ThreadApartment& thread = current_apartment;
  if (thread.apartment && *thread.apartment != apartment) return RPC_E_CHANGED_MODE;
  thread.apartment = apartment;
  return thread.initCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  ThreadApartment& thread = current_apartment;
  if (thread.initCount == 0) return;
  if (--thread.initCount == 0) thread.apartment.reset();
}

HRESULT CoInitializeSecurity(std::uint32_t, std::uint32_t, std::uint32_t) {
  return process_security_set.exchange(true) ? RPC_E_TOO_LATE : S_OK;
}

HRESULT WbemClassObject::Get(std::u16string_view name, Variant* value) const {
  const auto found = properties_.find(name);
  if (found == properties_.end()) return WBEM_E_NOT_FOUND;
  *value = found->second;
  return S_OK;
}

HRESULT WbemEnumerator::Next(std::int32_t, std::unique_ptr<WbemClassObject>* object, std::uint32_t* returned) {
  *returned = 0;
  if (const HRESULT failure = StepFailure(WmiStep::Next); failure != S_OK) return failure;
  if (state_->timeOutAfter && state_->next >= *state_->timeOutAfter) return WBEM_S_TIMEDOUT;
  if (state_->next >= state_->instances.size()) return WBEM_S_FALSE;
  *object = std::make_unique<WbemClassObject>(state_->instances[state_->next++]);
  *returned = 1;
  return S_OK;
}

HRESULT WbemServices::ExecQuery(std::u16string_view language, std::u16string_view query, std::int32_t,
                                std::unique_ptr<WbemEnumerator>* enumerator) {
  if (const HRESULT failure = StepFailure(WmiStep::ExecQuery); failure != S_OK) return failure;
  // Without the proxy blanket the call is not impersonated and is refused.
  if (!blanketSet) return E_ACCESSDENIED;
  if (AsciiLower(language) != u"wql") return WBEM_E_INVALID_QUERY_TYPE;
  const std::optional<std::u16string> queried = QueriedClass(query);
  if (!queried) return WBEM_E_INVALID_QUERY;
  if (*queried != kClass) return WBEM_E_INVALID_CLASS;
  auto state = std::make_shared<WbemEnumerator::State>();
  if (const auto cache = Installed()) {
    std::lock_guard lock(cache->mutex);
    state->instances = cache->instances;
    state->timeOutAfter = cache->timeOutAfter;
    ++cache->queries;
    state->cache = cache;
  } else {
    HRESULT failure = S_OK;
    if (auto machine = ReadMachineDnsCache(&failure)) state->instances = std::move(*machine);
    if (Failed(failure)) return failure;
  }
  *enumerator = std::make_unique<WbemEnumerator>(std::move(state));
  return S_OK;
}

HRESULT WbemLocator::ConnectServer(std::u16string_view ns, std::unique_ptr<WbemServices>* services) {
  if (const HRESULT failure = StepFailure(WmiStep::ConnectServer); failure != S_OK) return failure;
  if (AsciiLower(ns) != kNamespace) return WBEM_E_INVALID_NAMESPACE;
  *services = std::make_unique<WbemServices>();
  return S_OK;
}

HRESULT CreateWbemLocator(std::unique_ptr<WbemLocator>* locator) {
  if (current_apartment.initCount == 0) return E_UNEXPECTED;
  if (const HRESULT failure = StepFailure(WmiStep::CreateLocator); failure != S_OK) return failure;
  *locator = std::make_unique<WbemLocator>();
  return S_OK;
}

HRESULT CoSetProxyBlanket(WbemServices& services, std::uint32_t authnService, std::uint32_t, std::uint32_t,
                          std::uint32_t impLevel, std::uint32_t) {
  if (const HRESULT failure = StepFailure(WmiStep::SetProxyBlanket); failure != S_OK) return failure;
  if (authnService != RPC_C_AUTHN_WINNT || impLevel != RPC_C_IMP_LEVEL_IMPERSONATE) return E_INVALIDARG;
  services.blanketSet = true;
  return S_OK;
}

std::map<std::u16string, Variant, std::less<>> DnsCacheInstance(std::u16string_view name, std::u16string_view data,
                                                                std::int32_t type, std::int32_t status,
                                                                std::uint32_t timeToLive) {
  return {{u"Name", Variant::Text(std::u16string(name))},
          {u"Data", Variant::Text(std::u16string(data))},
          {u"Type", Variant::Integer(Variant::Type::UInt16, type)},
          {u"Status", Variant::Integer(Variant::Type::UInt32, status)},
          {u"TimeToLive", Variant::Integer(Variant::Type::UInt32, timeToLive)}};
}

ScopedDnsClientCache::ScopedDnsClientCache(std::vector<Instance> instances) : state_(std::make_shared<State>()) {
  state_->instances = std::move(instances);
  std::lock_guard lock(installedCacheMutex);
  previous_ = installedCache;
  installedCache = state_;
}

ScopedDnsClientCache::~ScopedDnsClientCache() {
  std::lock_guard lock(installedCacheMutex);
  installedCache = previous_;
}

void ScopedDnsClientCache::Replace(std::vector<Instance> instances) {
  std::lock_guard lock(state_->mutex);
  state_->instances = std::move(instances);
}

void ScopedDnsClientCache::FailStep(WmiStep step, HRESULT error) {
  std::lock_guard lock(state_->mutex);
  state_->failures[static_cast<std::size_t>(step)] = error;
}

void ScopedDnsClientCache::TimeOutAfter(std::size_t objects) {
  std::lock_guard lock(state_->mutex);
  state_->timeOutAfter = objects;
}

std::uint32_t ScopedDnsClientCache::Queries() const {
  std::lock_guard lock(state_->mutex);
  return state_->queries;
}

}  // namespace quill::platform
