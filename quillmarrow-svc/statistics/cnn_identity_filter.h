// The optional "filter" of the connection statistics requests: one
// application identity, one user, one remote address, one port or one IP
// protocol that narrows a report to the connection rows it matches.
//
// A filter is immutable once parsed and is shared by value; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "statistics/cnn_stats_row_view.h"

namespace quill {

enum class CnnFilterKind : std::uint32_t {
  AppId = 0,
  UserSid = 1,
  RemoteAddress = 2,
  RemotePort = 3,
  LocalPort = 4,
  Protocol = 5,
};

struct CnnIdentityFilter {
  CnnFilterKind kind = CnnFilterKind::AppId;
  std::int64_t appId = 0;  // compared with the row's identity id
  std::u16string userSid;
  // The request's text unchanged; when it is an address, parsed is set and
  // family (4 or 6) and address (IPv4 in the first four bytes) hold it.
  std::string remoteAddress;
  bool parsed = false;
  std::int32_t family = 0;
  std::array<std::uint8_t, 16> address{};
  std::int32_t remotePort = 0;  // 0..65535
  std::int32_t localPort = 0;   // 0..65535
  std::int32_t protocol = 0;    // 0..255
  // A port criterion came with a protocol, or the criterion is the protocol.
  bool hasProtocol = false;

  // A port criterion matches only rows of its own direction: the remote
  // port outbound rows, the local port inbound rows. SIDs compare
  // case-sensitively; an address text that is not an address matches rows
  // whose formatted remote address is the same text.
  bool Matches(const CnnStatsRowView& row) const;

  // The text that names the filter in caches and logs, e.g.
  // "remotePort:443:protocol:6"; the SID and the address text unescaped.
  std::string ToKey() const;
};

// The criteria inside the first object after the first "filter" key (see
// ReadJsonNestedInt64): "appId", "userSid", "remoteAddress", "remotePort",
// "localPort" (clamped to 0..65535) and "protocol" (clamped to 0..255), which
// joins a port criterion and otherwise stands alone. Nothing when there is
// no criterion. Throws std::invalid_argument "CNN identity filter requires
// exactly one filter field." for more than one.
std::optional<CnnIdentityFilter> ParseCnnIdentityFilter(std::string_view request);

// The filter as the JSON object a reply echoes, e.g.
// {"remotePort":443,"protocol":6}; texts escaped.
std::string CnnIdentityFilterToJson(const CnnIdentityFilter& filter);

}  // namespace quill
