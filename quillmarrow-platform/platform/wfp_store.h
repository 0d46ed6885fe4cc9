// The object store of the filtering engine (internal to FilteringEngine):
// providers, sublayers, callouts and filters with their owners, the id
// allocators and what a transaction has changed. Copyable, so a transaction
// keeps the state it began with and an abort puts it back. Not thread-safe:
// the engine's lock guards it.
//
// Ids: filter ids (64-bit) and callout ids (32-bit) are the lowest free
// number from 1 on; an id freed by a deletion becomes free again only once
// the deleting transaction commits, so no id names two objects inside one
// transaction.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "platform/status.h"
#include "platform/wfp_objects.h"

namespace quill::platform {

struct GuidLess {
  bool operator()(const Guid& a, const Guid& b) const;
};

// 0: the engine owns the object (added in a plain session, or persistent).
using WfpOwner = std::uint64_t;

// A filter change with what subscription templates select by.
struct WfpStoredChange {
  WfpFilterChange change;
  Guid layerKey;
  std::optional<Guid> providerKey;
};

template <typename Id>
struct WfpIdAllocator {
  std::set<Id> free;
  Id next = 1;
  std::vector<Id> released;  // freed at commit

  Id Take() {
    if (free.empty()) return next++;
    Id id = *free.begin();
    free.erase(free.begin());
    return id;
  }
  void Commit() {
    free.insert(released.begin(), released.end());
    released.clear();
  }
};

struct WfpStore {
  template <typename T>
  struct Stored {
    std::shared_ptr<const T> record;
    WfpOwner owner = 0;
  };

  std::map<Guid, Stored<WfpProvider>, GuidLess> providers;
  std::map<Guid, Stored<WfpSublayer>, GuidLess> sublayers;
  std::map<Guid, Stored<WfpCallout>, GuidLess> callouts;
  std::map<std::uint64_t, Stored<WfpFilter>> filters;
  std::map<Guid, std::uint64_t, GuidLess> filterIdsByKey;
  WfpIdAllocator<std::uint64_t> filterIds;
  WfpIdAllocator<std::uint32_t> calloutIds;

  // Since the transaction began.
  std::vector<WfpStoredChange> changes;
  bool persistentChanged = false;

  // A store that holds only the built-in universal sublayer.
  static WfpStore Empty();

  // Validates and inserts. `owner` is the adding dynamic session or 0;
  // `dynamicSession` whether the adding session is dynamic.
  HRESULT AddProvider(const WfpProvider& provider, WfpOwner owner, bool dynamicSession);
  HRESULT AddSublayer(const WfpSublayer& sublayer, WfpOwner owner, bool dynamicSession);
  HRESULT AddCallout(const WfpCallout& callout, WfpOwner owner, bool dynamicSession, std::uint32_t& id);
  // Checks a filter addition and completes the record (key, sublayer, id,
  // effective weight) without inserting it.
  HRESULT PrepareFilter(const WfpFilter& filter, WfpOwner owner, bool dynamicSession, WfpFilter& completed) const;
  // Inserts a prepared filter, taking its id.
  void InsertFilter(WfpFilter completed, WfpOwner owner);

  HRESULT DeleteProvider(const Guid& key);
  HRESULT DeleteSublayer(const Guid& key);
  HRESULT DeleteCallout(const Guid& key);
  HRESULT DeleteFilter(std::uint64_t id);

  const WfpCallout* FindCalloutById(std::uint32_t id) const;

  // Deletes everything `owner` owns: filters, callouts, sublayers, providers.
  void DeleteOwnedBy(WfpOwner owner);

 private:
  template <typename T>
  HRESULT CheckReference(const std::map<Guid, Stored<T>, GuidLess>& objects, const std::optional<Guid>& key,
                         HRESULT notFound, WfpOwner owner, bool persistent, std::uint32_t persistentFlag) const;
};

// A fresh random key for an object added with a zero key.
Guid NewObjectKey();

}  // namespace quill::platform
