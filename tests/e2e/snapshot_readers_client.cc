// Runs every snapshot reader of the service's device client once against the
// driver on the simulated machine (QUILL_HOST_SOCKET) and prints one line of
// key=value pairs per reader; a failing reader prints "error <text>" and
// ends the program with 1.
#include <cstdint>
#include <exception>
#include <iostream>
#include <span>
#include <string>
#include <vector>

#include "firewall/quillmarrow_device.h"
#include "platform/text.h"
#include "quilldrv/control_interface.h"
#include "traffic/node_snapshot_header.h"

namespace {

using quill::QuillmarrowDevice;

// Realtime rows in a reply of `bytes`: the header, then the rows.
std::size_t RealtimeRows(std::span<const std::uint8_t> bytes) {
  return (bytes.size() - sizeof(QUILL_REALTIME_SNAPSHOT)) / sizeof(QUILL_REALTIME_ROW);
}

void RunReaders(QuillmarrowDevice& device) {
  const std::vector<std::uint8_t> node = device.GetNodeData(QUILL_SECTION_DEFAULT, 1);
  const auto header = quill::GetNodeSnapshotHeader(node);
  const auto apps = device.GetKnownApps();
  std::cout << "node bytes=" << node.size() << " apps=" << (header ? header->appCount : 0)
            << " flows=" << (header ? header->flowCount : 0) << " known=" << apps.size() << " path="
            << (apps.empty() ? std::string("-") : quill::platform::Utf16ToUtf8(apps.front().dosPath)) << "\n";
  const std::uint32_t appId = apps.empty() ? 0 : apps.front().appId;
  std::cout << "realtime apps=" << RealtimeRows(device.GetRealtimeSnapshot(2, 1, 0))
            << " flows=" << RealtimeRows(device.GetRealtimeSnapshot(4, 1, appId)) << "\n";
  std::cout << "chart bytes=" << device.GetNodeChart().size() << "\n";
  const quill::ChartRange range = device.GetChartRange(1, 0, 0, 0);
  std::cout << "range available=" << range.available << " bytes=" << range.bytes.size() << "\n";
  const quill::DiscardTelemetryBatch discards = device.GetDiscardTelemetry(64);
  std::cout << "discards records=" << discards.records.size() << " capacity=" << discards.capacity << "\n";
  const quill::ReplyEvidenceSnapshot evidence = device.GetReplyEvidenceSnapshot();
  std::cout << "evidence session=" << (evidence.driverSession != 0) << " records=" << evidence.records.size()
            << "\n";
}

}  // namespace

int main() {
  QuillmarrowDevice device;
  try {
    device.Open();
    RunReaders(device);
  } catch (const std::exception& error) {  // HresultError among them
    std::cout << "error " << error.what() << "\n";
    return 1;
  }
  device.Close();
  return 0;
}
