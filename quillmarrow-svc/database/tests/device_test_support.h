// Shared vocabulary of the device inventory tests: observations at
// 192.168.1.x with or without a hardware address, and small readers of the
// stored rows through the sqlite3 CLI.
#pragma once

#include <string>
#include <vector>

#include "database/tests/store_test_support.h"

namespace quill::testing {

class DeviceStoreTest : public StoreTest {
 protected:
  // An online observation of 192.168.1.`host` on interface 7 at kNow + `at`.
  static LocalDeviceDetection Seen(int host, std::int64_t at = 0, std::uint32_t interfaceIndex = 7) {
    LocalDeviceDetection d;
    d.detectionTime = kNow + at;
    d.source = "neighbor";
    d.reason = "test";
    d.evidenceLevel = 50;
    d.interfaceLuid = 1000 + interfaceIndex;
    d.interfaceIndex = interfaceIndex;
    d.addressFamily = 4;
    d.ipAddr = {192, 168, 1, static_cast<std::uint8_t>(host)};
    return d;
  }
  // The same with hardware address 02:00:00:00:00:`mac`, confirming the
  // binding unless told otherwise.
  static LocalDeviceDetection SeenWithMac(int host, int mac, std::int64_t at = 0, std::uint32_t interfaceIndex = 7,
                                          bool confirms = true) {
    LocalDeviceDetection d = Seen(host, at, interfaceIndex);
    d.hasMac = true;
    d.macLength = 6;
    d.macAddr[0] = 0x02;
    d.macAddr[5] = static_cast<std::uint8_t>(mac);
    d.confirmsAddressBinding = confirms;
    return d;
  }
  static LocalDeviceDetection& WithUdn(LocalDeviceDetection& d, const std::string& uuid) {
    d.identifiers.push_back({"ssdp", "udn", "uuid:" + uuid, 60, true});
    return d;
  }
  static LocalDeviceDetection& WithFact(LocalDeviceDetection& d, std::string source, std::string key,
                                        std::string value) {
    d.metadata.push_back({std::move(source), std::move(key), std::move(value), 30});
    return d;
  }

  // Two lower-case hex digits, for the last byte of an address in SQL.
  static std::string HexByte(int byte) {
    static const char digits[] = "0123456789abcdef";
    return {digits[(byte >> 4) & 15], digits[byte & 15]};
  }

  std::vector<LocalDeviceDetection> Store(std::vector<LocalDeviceDetection> batch) {
    return db_.UpsertLocalDeviceDetections(batch);
  }
  std::int64_t Count(const std::string& table, const std::string& where = "1") {
    return std::stoll(Sql("SELECT COUNT(*) FROM " + table + " WHERE " + where + ";"));
  }
  // "id|status" of every device, by id.
  std::string Devices() { return Sql("SELECT id, status FROM localDevices ORDER BY id;"); }
};

inline constexpr char kUuidA[] = "0f8fad5b-d9cb-469f-a165-70867728950e";
inline constexpr char kUuidB[] = "7c9e6679-7425-40de-944b-e07fc1f90ae7";

}  // namespace quill::testing
