// A batch of the browser host as the service reads it: the observations
// array, the type, and the address names it may store (source "browser").
// Pure computation on the request text; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "database/ip_metadata_record.h"

namespace quill {

inline constexpr std::string_view kBrowserBatchType = "quillmarrow.browserObservations";

enum class BrowserBatchShape {
  MissingObservations,  // no readable "observations" array
  UnexpectedType,       // "type" is not exactly kBrowserBatchType
  Readable,
};

struct BrowserBatch {
  BrowserBatchShape shape = BrowserBatchShape::MissingObservations;
  std::size_t received = 0;  // observation objects in the array
};

BrowserBatch ReadBrowserBatch(std::string_view request);

// The records of the batch's observations that can be stored, seen at `now`
// (Unix seconds): scheme empty, "http" or "https"; an IPv4 or IPv6 address;
// a host name of valid UTF-8 that normalises to 1..253 bytes without control
// characters, white space or # / : ? and backslash. The others are left out
// (received minus the records' count are the skipped ones).
std::vector<IpMetadataRecord> BrowserNameRecords(std::string_view request, std::int64_t now);

}  // namespace quill
