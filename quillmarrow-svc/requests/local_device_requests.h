// The "local_devices." methods: the four readers of the device inventory
// and the three that queue discovery work or prune. Each returns the reply
// (success and message); readers throw database errors and "local device
// not found". On the asking session's reader thread.
#pragma once

#include <string_view>

#include "requests/ui_method_table.h"

namespace quill {

class ServiceRuntime;

UiReply HandleLocalDevicesGetSummary(ServiceRuntime& runtime, std::string_view message);
UiReply HandleLocalDevicesList(ServiceRuntime& runtime, std::string_view message);
UiReply HandleLocalDevicesListRecentEndpoints(ServiceRuntime& runtime, std::string_view message);
UiReply HandleLocalDevicesGetDetail(ServiceRuntime& runtime, std::string_view message);
UiReply HandleLocalDevicesCompose(ServiceRuntime& runtime, std::string_view message);
UiReply HandleLocalDevicesTryHard(ServiceRuntime& runtime, std::string_view message);
UiReply HandleLocalDevicesPrune(ServiceRuntime& runtime, std::string_view message);

}  // namespace quill
