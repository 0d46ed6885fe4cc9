// The file in which the filtering engine keeps its persistent objects across
// restarts: "wfp-state.json" in the state folder its owner names.
//
// Format (version 1), one JSON object:
//   {"version":1,
//    "providers":[{"key","name","description","flags","serviceName"}],
//    "sublayers":[{"key","name","description","flags","providerKey"?,"weight"}],
//    "callouts":[{"key","name","description","flags","providerKey"?,"layer","id"}],
//    "filters":[{"key","name","description","flags","providerKey"?,"layer",
//                "sublayer","weight":VALUE,"conditions":[{"field","match","value":VALUE}],
//                "action","calloutKey","rawContext","id"}]}
//   VALUE = {"type": FWP_DATA_TYPE number, "number": n, "bytes": "hex"}
// Keys are GUID registry text; names UTF-8. Only objects with their
// persistent flag are written. The file is replaced whole through a
// temporary file and a rename, so a crash leaves the old or the new state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "platform/status.h"
#include "platform/wfp_store.h"

namespace quill::platform {

// A larger file is refused unread.
inline constexpr std::uintmax_t kMaxWfpStateFileBytes = 64u << 20;
// The highest filter or callout id a file may hold: the loader lists every
// unused id below the highest as free. The engine hands out the lowest free
// id, so a file it wrote reaches the size cap long before this id.
inline constexpr std::uint64_t kMaxWfpStateId = 1u << 20;

// Writes the persistent objects of `store`. ERROR_SUCCESS or the Win32 error
// of the write (fault injection: operation "wfp.state.save").
Win32Error SaveWfpState(const std::filesystem::path& folder, const WfpStore& store);

// Adds the saved objects to `store` (owned by the engine, with their ids);
// ERROR_SUCCESS also when there is no file yet. ERROR_INVALID_DATA for a
// file that is not of this format or exceeds the caps above,
// ERROR_ACCESS_DENIED for one that cannot be read; `store` is then unchanged.
Win32Error LoadWfpState(const std::filesystem::path& folder, WfpStore& store);

// The same for the file's text.
Win32Error ParseWfpState(std::string_view text, WfpStore& store);

}  // namespace quill::platform
