// JSON bodies of the service's own change notices, as sent in an Event's
// message: one object, members in a fixed order, no white space.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace quill {

// {"domain":"<domain>","revision":<revision>,"keys":["<key>",...]} with the
// domain and keys escaped; no keys give an empty array.
std::string StateChangedBody(std::string_view domain, std::uint64_t revision, std::span<const std::string> keys);

// {"changedAppIds":[<id>,...],"metadataRevision":<revision>}, ids in order.
std::string AppsMetadataChangedBody(std::span<const std::int64_t> appIds, std::uint64_t revision);

}  // namespace quill
