// A test callout at the connect layer: it pends each new connection until
// the test completes it and answers a reauthorization as the test sets, for
// the tests that hold a connection of the simulated network. One callout per
// test process; a fixture registers it and clears its state when done.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/kernel_wfp.h"

namespace quill::host {

inline constexpr platform::Guid kAskCallout{0x5B1C0E2A, 0x11D2, 0x4E6F,
                                            {0x9A, 0x01, 0x22, 0x33, 0x44, 0x55, 0x66, 0x10}};

// What the callout saw and holds: the process path of the last new
// connection and its pended operation.
struct AskCalloutState {
  std::mutex mutex;
  std::u16string processPath;                              // mutex
  platform::kernel::CompletionContext pended = nullptr;  // mutex
  std::atomic<std::uint32_t> reauthAnswer{platform::FWP_ACTION_PERMIT};
};

inline AskCalloutState g_ask;

inline void AskClassify(const platform::WfpClassifyRequest* values,
                        const platform::kernel::IncomingMetadataValues* meta, platform::kernel::NetBufferList*,
                        const void*, const platform::WfpClassifyFilter*, std::uint64_t,
                        platform::WfpClassifyOut* out) {
  using namespace platform;
  using namespace platform::kernel;
  const WfpValue* flags = FindIncomingValue(*values, FWPM_CONDITION_FLAGS);
  if (flags != nullptr && (flags->number & FWP_CONDITION_FLAG_IS_REAUTHORIZE) != 0) {
    out->actionType = g_ask.reauthAnswer;
    return;
  }
  std::lock_guard lock(g_ask.mutex);
  const FwpByteBlob* path = meta->processPath;
  if ((meta->currentMetadataValues & FWPS_METADATA_FIELD_PROCESS_PATH) == 0 || path == nullptr) {
    g_ask.processPath = u"(none)";
  } else {
    g_ask.processPath.assign(reinterpret_cast<const char16_t*>(path->data), path->size / 2 - 1);
  }
  EXPECT_EQ(PendOperation(meta->completionHandle, &g_ask.pended), STATUS_SUCCESS);
  out->actionType = FWP_ACTION_BLOCK;
  out->rights &= ~FWPS_RIGHT_ACTION_WRITE;
  out->flags |= FWPS_CLASSIFY_OUT_FLAG_ABSORB;
}

}  // namespace quill::host
