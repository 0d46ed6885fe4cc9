// Writing the update records as JSON.
//
// update-state.json holds all nine keys of PersistedState in declared
// order, absent values as null, indented by two spaces a level, without a
// byte-order mark and without a line break after the final "}". The compact
// forms (status payloads, events) use the same keys and order without any
// white space. Texts are UTF-8 with only '"', '\' and the characters below
// U+0020 escaped ("/" and non-ASCII stand as they are). Cannot fail.
#pragma once

#include <string>
#include <string_view>

#include "updates/update_records.h"

namespace quill::ui_lib::updates {

// The bytes of update-state.json.
std::string write_persisted_state(const PersistedState& state);

std::string write_release_compact(const UpdateRelease& release);
std::string write_downloads_compact(const ReleaseDownloads& downloads);
// The quoted texts.
std::string write_last_result_compact(LastCheckResult result);
std::string write_channel_compact(UpdateChannel channel);

// A JSON string literal with the escapes above.
std::string json_text(std::string_view text);

}  // namespace quill::ui_lib::updates
