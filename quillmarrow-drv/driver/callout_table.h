// The driver's 22 callouts in four groups (ask, aggregate, transport,
// discard): one static row each with its layer, key, display data, the
// direction and IP version the callouts' work reads, its functions and the
// run-time id registration gives it. Keys in quilldrv/wfp_contract.h.
#pragma once

#include <cstdint>
#include <span>

#include "driver/driver_state.h"
#include "platform/kernel_wfp.h"

namespace quill::drv {

struct CalloutRow {
  platform::Guid layerKey;  // management layer key
  platform::Guid calloutKey;
  // Display data of the management callout and its driver filter; null for
  // the ask rows, whose management objects the service adds.
  const char16_t* name;
  const char16_t* description;
  std::uint32_t direction;    // 1 outbound, 0 inbound
  std::uint32_t ipVersion;    // 4 or 6
  std::uint8_t filterWeight;  // of the driver filter; 0: none
  kernel::ClassifyFn classify;
  kernel::NotifyFn notify;
  kernel::FlowDeleteFn flowDelete;  // null: none
  // 0 while unregistered. Written at registration and tear-down only (both
  // on the loading thread); read it with RuntimeId().
  mutable std::uint32_t runtimeId;
};

inline std::uint32_t RuntimeId(const CalloutRow& row) { return kernel::InterlockedRead(row.runtimeId); }

// In table order; registration order is aggregate, ask, transport, discard.
std::span<CalloutRow> AskCallouts();
std::span<CalloutRow> AggregateCallouts();
std::span<CalloutRow> TransportCallouts();
std::span<CalloutRow> DiscardCallouts();

// The ask row of a layer, or null at any other layer.
const CalloutRow* FindAskRow(const platform::Guid& layerKey);
// The discard row of a layer, or null at any other layer.
const CalloutRow* FindDiscardRow(const platform::Guid& layerKey);
// The transport row of a direction and IP version, or null.
const CalloutRow* FindTransportRow(std::uint32_t direction, std::uint32_t ipVersion);

// Receive-accept layers (not connect, not listen).
bool IsReceiveAcceptLayer(const platform::Guid& layerKey);
// Listen layers.
bool IsListenLayer(const platform::Guid& layerKey);

// The notify function of the aggregate, transport and discard callouts:
// accepts every filter.
NTSTATUS AcceptEveryFilterNotify(platform::WfpNotifyType notifyType, const platform::Guid* filterKey,
                                 const platform::WfpClassifyFilter* filter);

}  // namespace quill::drv
