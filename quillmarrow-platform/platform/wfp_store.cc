#include "platform/wfp_store.h"

#include <cstring>
#include <random>

namespace quill::platform {

namespace {

constexpr Guid kZeroGuid{};

bool IsPersistentFilter(const WfpFilter& f) { return (f.flags & FWPM_FILTER_FLAG_PERSISTENT) != 0; }

bool KnownLayer(const Guid& layer) {
  static constexpr Guid kLayers[] = {
      FWPM_LAYER_ALE_AUTH_CONNECT_V4,          FWPM_LAYER_ALE_AUTH_CONNECT_V6,
      FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4,      FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6,
      FWPM_LAYER_ALE_AUTH_LISTEN_V4,           FWPM_LAYER_ALE_AUTH_LISTEN_V6,
      FWPM_LAYER_INBOUND_TRANSPORT_V4,         FWPM_LAYER_INBOUND_TRANSPORT_V6,
      FWPM_LAYER_OUTBOUND_TRANSPORT_V4,        FWPM_LAYER_OUTBOUND_TRANSPORT_V6,
      FWPM_LAYER_INBOUND_TRANSPORT_V4_DISCARD, FWPM_LAYER_INBOUND_TRANSPORT_V6_DISCARD,
      FWPM_LAYER_ALE_AUTH_CONNECT_V4_DISCARD,  FWPM_LAYER_ALE_AUTH_CONNECT_V6_DISCARD,
      FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V4_DISCARD, FWPM_LAYER_ALE_AUTH_RECV_ACCEPT_V6_DISCARD,
  };
  for (const Guid& g : kLayers)
    if (g == layer) return true;
  return false;
}

bool ValidAction(std::uint32_t type) {
  return type == FWP_ACTION_BLOCK || type == FWP_ACTION_PERMIT || type == FWP_ACTION_CALLOUT_TERMINATING ||
         type == FWP_ACTION_CALLOUT_INSPECTION || type == FWP_ACTION_CALLOUT_UNKNOWN;
}

// Uint8 weights 0..15 name one of 16 ranges of the 64-bit weight space.
std::optional<std::uint64_t> EffectiveWeight(const WfpValue& weight) {
  switch (weight.type) {
    case FwpDataType::Empty: return 0;
    case FwpDataType::Uint8:
      if (weight.number > 15) return std::nullopt;
      return weight.number << 60;
    case FwpDataType::Uint64: return weight.number;
    default: return std::nullopt;
  }
}

}  // namespace

bool GuidLess::operator()(const Guid& a, const Guid& b) const { return std::memcmp(&a, &b, sizeof(Guid)) < 0; }

Guid NewObjectKey() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  Guid g;
  std::uint64_t a = random(), b = random();
  g.data1 = static_cast<std::uint32_t>(a);
  g.data2 = static_cast<std::uint16_t>(a >> 32);
  g.data3 = static_cast<std::uint16_t>(((a >> 48) & 0x0FFF) | 0x4000);  // version 4
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(b >> (8 * i));
  g.data4[0] = static_cast<std::uint8_t>((g.data4[0] & 0x3F) | 0x80);
  return g;
}

WfpStore WfpStore::Empty() {
  WfpStore store;
  WfpSublayer universal;
  universal.subLayerKey = FWPM_SUBLAYER_UNIVERSAL;
  universal.displayData = {u"Universal sublayer", u"Built-in sublayer of filters added without one"};
  universal.weight = 0x8000;
  store.sublayers[FWPM_SUBLAYER_UNIVERSAL] = {std::make_shared<const WfpSublayer>(universal), 0};
  return store;
}

// A referenced object must exist; a persistent object may reference only
// persistent ones; an object of a dynamic session only the engine's own or
// its session's.
template <typename T>
HRESULT WfpStore::CheckReference(const std::map<Guid, Stored<T>, GuidLess>& objects, const std::optional<Guid>& key,
                                 HRESULT notFound, WfpOwner owner, bool persistent,
                                 std::uint32_t persistentFlag) const {
  if (!key) return S_OK;
  auto it = objects.find(*key);
  if (it == objects.end()) return notFound;
  const bool targetPersistent = (it->second.record->flags & persistentFlag) != 0 || *key == FWPM_SUBLAYER_UNIVERSAL;
  if (persistent && !targetPersistent) return FWP_E_LIFETIME_MISMATCH;
  if (it->second.owner != 0 && it->second.owner != owner) return FWP_E_WRONG_SESSION;
  return S_OK;
}

HRESULT WfpStore::AddProvider(const WfpProvider& p, WfpOwner owner, bool dynamicSession) {
  const bool persistent = (p.flags & FWPM_PROVIDER_FLAG_PERSISTENT) != 0;
  if (p.displayData.name.empty()) return FWP_E_NULL_DISPLAY_NAME;
  if (persistent && dynamicSession) return FWP_E_DYNAMIC_SESSION_IN_PROGRESS;
  if (p.providerKey == kZeroGuid) return E_INVALIDARG;
  if (providers.contains(p.providerKey)) return FWP_E_ALREADY_EXISTS;
  providers[p.providerKey] = {std::make_shared<const WfpProvider>(p), owner};
  persistentChanged |= persistent;
  return S_OK;
}

HRESULT WfpStore::AddSublayer(const WfpSublayer& s, WfpOwner owner, bool dynamicSession) {
  const bool persistent = (s.flags & FWPM_SUBLAYER_FLAG_PERSISTENT) != 0;
  if (s.displayData.name.empty()) return FWP_E_NULL_DISPLAY_NAME;
  if (persistent && dynamicSession) return FWP_E_DYNAMIC_SESSION_IN_PROGRESS;
  if (s.subLayerKey == kZeroGuid) return E_INVALIDARG;
  if (sublayers.contains(s.subLayerKey)) return FWP_E_ALREADY_EXISTS;
  if (HRESULT hr = CheckReference(providers, s.providerKey, FWP_E_PROVIDER_NOT_FOUND, owner, persistent,
                                  FWPM_PROVIDER_FLAG_PERSISTENT);
      Failed(hr))
    return hr;
  sublayers[s.subLayerKey] = {std::make_shared<const WfpSublayer>(s), owner};
  persistentChanged |= persistent;
  return S_OK;
}

HRESULT WfpStore::AddCallout(const WfpCallout& c, WfpOwner owner, bool dynamicSession, std::uint32_t& id) {
  const bool persistent = (c.flags & FWPM_CALLOUT_FLAG_PERSISTENT) != 0;
  if (c.displayData.name.empty()) return FWP_E_NULL_DISPLAY_NAME;
  if (persistent && dynamicSession) return FWP_E_DYNAMIC_SESSION_IN_PROGRESS;
  if (c.calloutKey == kZeroGuid) return E_INVALIDARG;
  if (!KnownLayer(c.applicableLayer)) return FWP_E_LAYER_NOT_FOUND;
  if (callouts.contains(c.calloutKey)) return FWP_E_ALREADY_EXISTS;
  if (HRESULT hr = CheckReference(providers, c.providerKey, FWP_E_PROVIDER_NOT_FOUND, owner, persistent,
                                  FWPM_PROVIDER_FLAG_PERSISTENT);
      Failed(hr))
    return hr;
  WfpCallout stored = c;
  stored.calloutId = id = calloutIds.Take();
  callouts[c.calloutKey] = {std::make_shared<const WfpCallout>(stored), owner};
  persistentChanged |= persistent;
  return S_OK;
}

HRESULT WfpStore::PrepareFilter(const WfpFilter& f, WfpOwner owner, bool dynamicSession, WfpFilter& out) const {
  const bool persistent = IsPersistentFilter(f);
  if (f.displayData.name.empty()) return FWP_E_NULL_DISPLAY_NAME;
  if (persistent && dynamicSession) return FWP_E_DYNAMIC_SESSION_IN_PROGRESS;
  if (!KnownLayer(f.layerKey)) return FWP_E_LAYER_NOT_FOUND;
  if (f.filterKey != kZeroGuid && filterIdsByKey.contains(f.filterKey)) return FWP_E_ALREADY_EXISTS;
  const auto weight = EffectiveWeight(f.weight);
  if (!weight) return FWP_E_INVALID_WEIGHT;
  if (!ValidAction(f.action.type)) return FWP_E_INVALID_ACTION_TYPE;
  if (HRESULT hr = CheckReference(providers, f.providerKey, FWP_E_PROVIDER_NOT_FOUND, owner, persistent,
                                  FWPM_PROVIDER_FLAG_PERSISTENT);
      Failed(hr))
    return hr;
  const Guid sublayer = f.subLayerKey == kZeroGuid ? FWPM_SUBLAYER_UNIVERSAL : f.subLayerKey;
  if (HRESULT hr = CheckReference(sublayers, std::optional<Guid>(sublayer), FWP_E_SUBLAYER_NOT_FOUND, owner,
                                  persistent, FWPM_SUBLAYER_FLAG_PERSISTENT);
      Failed(hr))
    return hr;
  if ((f.action.type & FWP_ACTION_FLAG_CALLOUT) != 0) {
    if (HRESULT hr = CheckReference(callouts, std::optional<Guid>(f.action.calloutKey), FWP_E_CALLOUT_NOT_FOUND,
                                    owner, persistent, FWPM_CALLOUT_FLAG_PERSISTENT);
        Failed(hr))
      return hr;
    if (!(callouts.at(f.action.calloutKey).record->applicableLayer == f.layerKey)) return FWP_E_INCOMPATIBLE_LAYER;
  }
  out = f;
  if (out.filterKey == kZeroGuid) out.filterKey = NewObjectKey();
  out.subLayerKey = sublayer;
  out.effectiveWeight = *weight;
  out.filterId = 0;
  return S_OK;
}

void WfpStore::InsertFilter(WfpFilter f, WfpOwner owner) {
  f.filterId = f.filterId != 0 ? f.filterId : filterIds.Take();
  const bool persistent = IsPersistentFilter(f);
  filterIdsByKey[f.filterKey] = f.filterId;
  changes.push_back({{FwpmChangeType::Add, f.filterKey, f.filterId}, f.layerKey, f.providerKey});
  const std::uint64_t id = f.filterId;
  filters[id] = {std::make_shared<const WfpFilter>(std::move(f)), owner};
  persistentChanged |= persistent;
}

HRESULT WfpStore::DeleteFilter(std::uint64_t id) {
  auto it = filters.find(id);
  if (it == filters.end()) return FWP_E_FILTER_NOT_FOUND;
  const WfpFilter& f = *it->second.record;
  changes.push_back({{FwpmChangeType::Delete, f.filterKey, f.filterId}, f.layerKey, f.providerKey});
  persistentChanged |= IsPersistentFilter(f);
  filterIdsByKey.erase(f.filterKey);
  filterIds.released.push_back(id);
  filters.erase(it);
  return S_OK;
}

HRESULT WfpStore::DeleteCallout(const Guid& key) {
  auto it = callouts.find(key);
  if (it == callouts.end()) return FWP_E_CALLOUT_NOT_FOUND;
  for (const auto& [id, f] : filters)
    if ((f.record->action.type & FWP_ACTION_FLAG_CALLOUT) != 0 && f.record->action.calloutKey == key)
      return FWP_E_IN_USE;
  persistentChanged |= (it->second.record->flags & FWPM_CALLOUT_FLAG_PERSISTENT) != 0;
  calloutIds.released.push_back(it->second.record->calloutId);
  callouts.erase(it);
  return S_OK;
}

HRESULT WfpStore::DeleteSublayer(const Guid& key) {
  if (key == FWPM_SUBLAYER_UNIVERSAL) return FWP_E_BUILTIN_OBJECT;
  auto it = sublayers.find(key);
  if (it == sublayers.end()) return FWP_E_SUBLAYER_NOT_FOUND;
  for (const auto& [id, f] : filters)
    if (f.record->subLayerKey == key) return FWP_E_IN_USE;
  persistentChanged |= (it->second.record->flags & FWPM_SUBLAYER_FLAG_PERSISTENT) != 0;
  sublayers.erase(it);
  return S_OK;
}

HRESULT WfpStore::DeleteProvider(const Guid& key) {
  auto it = providers.find(key);
  if (it == providers.end()) return FWP_E_PROVIDER_NOT_FOUND;
  for (const auto& [k, s] : sublayers)
    if (s.record->providerKey == key) return FWP_E_IN_USE;
  for (const auto& [k, c] : callouts)
    if (c.record->providerKey == key) return FWP_E_IN_USE;
  for (const auto& [id, f] : filters)
    if (f.record->providerKey == key) return FWP_E_IN_USE;
  persistentChanged |= (it->second.record->flags & FWPM_PROVIDER_FLAG_PERSISTENT) != 0;
  providers.erase(it);
  return S_OK;
}

const WfpCallout* WfpStore::FindCalloutById(std::uint32_t id) const {
  for (const auto& [key, c] : callouts)
    if (c.record->calloutId == id) return c.record.get();
  return nullptr;
}

void WfpStore::DeleteOwnedBy(WfpOwner owner) {
  std::vector<std::uint64_t> filterIdsToDelete;
  for (const auto& [id, f] : filters)
    if (f.owner == owner) filterIdsToDelete.push_back(id);
  for (std::uint64_t id : filterIdsToDelete) DeleteFilter(id);
  auto eraseOwned = [&](auto& objects, auto remove) {
    std::vector<Guid> keys;
    for (const auto& [key, o] : objects)
      if (o.owner == owner) keys.push_back(key);
    for (const Guid& key : keys) remove(key);
  };
  eraseOwned(callouts, [&](const Guid& k) { DeleteCallout(k); });
  eraseOwned(sublayers, [&](const Guid& k) { DeleteSublayer(k); });
  eraseOwned(providers, [&](const Guid& k) { DeleteProvider(k); });
}

}  // namespace quill::platform
