// The JSON object of one stored discard event, as the list and the detail
// of "discards." write it, with the names and the device of its remote
// address read in one batched call each for a whole reply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/ip_address_key.h"
#include "database/db_text.h"
#include "database/discard_query_records.h"
#include "database/ip_metadata_records.h"
#include "database/local_device_records.h"
#include "security/noise_pattern.h"

namespace quill {

class AppDb;

// What is known around an event's remote address.
struct DiscardEventContext {
  std::string remoteName;
  std::int64_t remoteDeviceId = 0;
  std::string remoteDeviceName;
};

using IpNamesByAddress = std::unordered_map<IpAddressKey, std::vector<IpMetadataEntry>, IpAddressKeyHasher>;
using DevicesByAddress = std::unordered_map<IpAddressKey, DeviceRef, IpAddressKeyHasher>;

// The names and devices of every address of a reply.
struct DiscardAddressLookups {
  IpNamesByAddress names;
  DevicesByAddress devices;
};

// An event has a remote address to name when one is stored and it is not
// loopback traffic.
bool HasNameableRemote(const DiscardEventRecord& event);
IpAddressKey DiscardRemoteKey(const DiscardEventRecord& event);

// Adds `key` unless `keys` holds it.
void AddAddressOnce(std::vector<IpAddressKey>& keys, const IpAddressKey& key);

// Adds the event's remote address to `all` when it has one to name, and to
// `local` too when it is on the local network; no duplicates.
void CollectDiscardRemoteAddresses(const DiscardEventRecord& event, std::vector<IpAddressKey>& all,
                                   std::vector<IpAddressKey>& local);

// Names of `all` and devices of `local`; each call skipped for an empty list.
DiscardAddressLookups LookUpDiscardAddresses(AppDb& database, const std::vector<IpAddressKey>& all,
                                             const std::vector<IpAddressKey>& local);

// The first name of the address and, on the local network only, its device;
// empty for an event without a remote address to name.
DiscardEventContext BuildDiscardEventContext(const DiscardEventRecord& event, const DiscardAddressLookups& lookups);

// The event object; noiseKey and noiseLabel come from `patterns` (the
// enabled ones) for a background event only.
std::string DiscardEventToJson(const DiscardEventRecord& event, const DiscardEventContext& context,
                               std::span<const NoisePattern> patterns);

}  // namespace quill
