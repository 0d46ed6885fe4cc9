// The derived texts of a local device as every device reader shows them:
// the display name (the device's own name, else the best name, model,
// friendly-name or mDNS instance fact, preferring facts recorded from the
// device's best address), the model and the manufacturer. Stateless; the
// database readers call it under the AppDb lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace quill {

// One localDeviceMetadata row of the device.
struct DeviceFact {
  std::string source;
  std::string key;
  std::string value;
  std::int32_t evidenceLevel = 0;
  std::int64_t createdTime = 0;
  bool fromBestAddress = false;  // recorded from the address equal to bestIpAddr
};

// True when a metadata value is fit to show: not empty after trimming, no
// URI or UUID (also not "<uuid>.local" unless `allowLocalUuid`), not a
// service type ("_..."), and not only digits and separators.
bool PassesDisplayTest(std::string_view value, bool allowLocalUuid = false);

// The display name from the device's bestName, bestModel and facts; empty
// when nothing qualifies.
std::string ComposeDeviceDisplayName(std::string_view bestName, std::string_view bestModel,
                                     const std::vector<DeviceFact>& facts);

// bestModel when fit to show, else a model fact (best address first).
std::string ComposeDeviceModel(std::string_view bestModel, const std::vector<DeviceFact>& facts);
// bestManufacturer when not empty, else a "manufacturer" fact (best
// address first, then by evidence and age).
std::string ComposeDeviceManufacturer(std::string_view bestManufacturer, const std::vector<DeviceFact>& facts);

struct DeviceTexts {
  std::string displayName;
  std::string model;
  std::string manufacturer;
};

// The three texts, read from the device's rows; empty for an unknown
// device. Raises the database error of a failed read.
DeviceTexts ReadDeviceTexts(sqlite3* db, std::int64_t deviceId);

}  // namespace quill
