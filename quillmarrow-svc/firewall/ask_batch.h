// The driver's ask batch (the output of IOCTL_QUILL_GET_ASK_REQUESTS) to
// service records. The bytes come from the kernel but are checked as
// outside input: nothing is read outside `data`.
//
// Layout: {u32 totalSize, u32 count} then `count` QUILL_ASK_REQUEST records,
// each starting with its own u32 size (at least 112, a multiple of 4); the
// record's offsets count from the record's start.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "firewall/app_fw_request.h"

namespace quill {

// A held request the service cannot take: it has no image path or its
// identity fields contradict each other. The caller answers it with block.
struct RejectedAskRequest {
  std::uint64_t requestId = 0;
  std::uint32_t processId = 0;
  std::string reason;  // what was wrong, for the log
};

struct AskBatch {
  std::vector<AppFwRequest> requests;  // in the driver's order
  std::vector<RejectedAskRequest> rejected;
};

// Parses the bytes the driver returned. Fewer than 8 bytes: an empty batch.
// A header whose total size differs from data.size(), or whose count needs
// more than (size - 8) / 112 records, throws platform::HresultError
// HRESULT_FROM_WIN32(ERROR_INVALID_DATA) "Invalid driver request batch".
// A record whose size framing is broken ends the parse (the records before
// it are kept). Image paths pass through NtPathToDosPath.
AskBatch ParseAskBatch(std::span<const std::uint8_t> data);

}  // namespace quill
