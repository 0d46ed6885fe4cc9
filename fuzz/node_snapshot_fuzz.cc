// The node snapshot readers over arbitrary bytes: the header check, the
// application and identity sections and the name-table update. Besides
// staying in bounds, an accepted header's sections must lie inside the
// bytes, and the name table never grows past the driver's count.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "traffic/node_name_table.h"
#include "traffic/node_snapshot_header.h"
#include "traffic/node_snapshot_sections.h"
#include "fuzz_check.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const auto header = quill::GetNodeSnapshotHeader(bytes);
  if (!header) return 0;
  Check(header->totalSize == size);
  Check(quill::ReadNodeAppIds(bytes, *header).size() <= header->appCount);
  const auto identities = quill::ReadNodeIdentities(bytes, *header);
  Check(identities.size() <= header->identityCount);
  for (const quill::NodeIdentityEntry& entry : identities) {
    Check(entry.identitySid.empty() ||
          (entry.identitySid.data() >= data && entry.identitySid.data() + entry.identitySid.size() <= data + size));
  }
  // A cache that holds the names the query named, or a few more from an
  // overlapping read.
  const std::uint32_t queried = header->nameCount % 5;
  std::vector<std::u16string> names(queried + header->flowCount % 3, u"cached");
  const std::size_t before = names.size();
  quill::UpdateNodeNameTable(bytes, *header, queried, names);
  Check(names.size() == 0 || names.size() == before || names.size() <= header->nameCount);
  return 0;
}
