// "discards.list" parameters over arbitrary text: the reader either refuses
// a remote address with its one text or gives a query whose every
// condition is one the database layer can bind as it stands.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string_view>

#include "fuzz_check.h"
#include "requests/discard_list_query.h"

using quill::fuzz::Check;

namespace {

bool KnownLayer(std::int32_t id) { return id == 13 || id == 15 || id == 45 || id == 47 || id == 49 || id == 51; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  try {
    const quill::DiscardListRequest request = quill::ReadDiscardListRequest(json);
    const quill::DiscardQuery& q = request.query;
    Check(q.windowSeconds >= 300 && q.windowSeconds <= 172800);
    Check(std::is_sorted(q.layerIds.begin(), q.layerIds.end()));
    Check(std::adjacent_find(q.layerIds.begin(), q.layerIds.end()) == q.layerIds.end());
    Check(std::all_of(q.layerIds.begin(), q.layerIds.end(), KnownLayer));
    Check(q.remoteAddrLength == 0 || (q.remoteAddrFamily == 4 && q.remoteAddrLength == 4) ||
          (q.remoteAddrFamily == 6 && q.remoteAddrLength == 16));
    Check(!q.interfaceIndex || *q.interfaceIndex > 0);
    Check(!q.resolutionStatus || (*q.resolutionStatus >= 0 && *q.resolutionStatus <= 3));
    Check(!q.appIdentityId || *q.appIdentityId >= 0);
    Check(!q.filterId || *q.filterId >= 0);
    Check(!q.filterSnapshotId || *q.filterSnapshotId > 0);
    Check(!q.filterRuleGroup || (q.filterId && !q.filterSnapshotId));
    Check(q.inboundTransport.size() == 2 && q.inboundTransport[0] == 13 && q.inboundTransport[1] == 15);
    Check(q.offset >= 0);
  } catch (const std::invalid_argument& error) {
    Check(std::string_view(error.what()) == "invalid remoteAddr");
  }
  return 0;
}
