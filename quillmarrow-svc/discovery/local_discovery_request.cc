#include "discovery/local_discovery_request.h"

#include <algorithm>
#include <cstring>

#include "common/reply_format.h"

namespace quill {
namespace {

std::string RangeText(const std::string& text) { return text.empty() ? std::string("auto") : text; }

std::string SeedText(const LocalDeviceDetection& seed) {
  return std::to_string(seed.interfaceIndex) + ":" + std::to_string(seed.addressFamily) + ":" +
         FormatIpAddress(static_cast<std::int32_t>(seed.addressFamily), seed.ipAddr);
}

void AppendRaw(std::string& key, std::uint32_t value) {
  char bytes[sizeof value];
  std::memcpy(bytes, &value, sizeof value);
  key.append(bytes, sizeof bytes);
}

}  // namespace

std::string MakeLocalDiscoveryKey(const LocalDiscoveryRequest& request) {
  if (request.compose) return kComposeDiscoveryKey;
  std::string key;
  if (request.mode == LocalDiscoveryMode::TryHard) {
    key = "tryHard:" + RangeText(request.startAddress) + "-" + RangeText(request.endAddress) + ":" +
          std::to_string(request.options.maxHosts) + ":" + std::to_string(request.options.probeTimeoutMs);
  } else {
    key = "balanced";
  }
  if (request.seeds.empty()) return key + ":seedless";
  std::vector<std::string> seeds;
  seeds.reserve(request.seeds.size());
  for (const LocalDeviceDetection& seed : request.seeds) seeds.push_back(SeedText(seed));
  std::sort(seeds.begin(), seeds.end());
  for (const std::string& seed : seeds) key += ":" + seed;
  return key;
}

std::string MakeEndpointKey(std::uint32_t interfaceIndex, std::uint32_t addressFamily,
                            std::span<const std::uint8_t, 16> address) {
  std::string key;
  key.reserve(24);
  AppendRaw(key, interfaceIndex);
  AppendRaw(key, addressFamily);
  key.append(reinterpret_cast<const char*>(address.data()), addressFamily == 4 ? 4 : 16);
  return key;
}

}  // namespace quill
