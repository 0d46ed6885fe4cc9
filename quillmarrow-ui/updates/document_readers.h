// Reading the update records from JSON text.
//
// The feed comes from the network and is read strictly: a key its record
// does not list, a key given twice and a missing required key are errors.
// The state file is the program's own and read leniently: unknown keys
// (with any well-formed value) are skipped, missing keys take their
// defaults, any other fault refuses the whole text. Both take a record as
// an object or as an array of its values in declared order, allow only
// spaces, tabs, line feeds and carriage returns around the value, and
// answer a fault with one message ending " at line L column C". Pure
// functions; any thread.
#pragma once

#include <string>
#include <string_view>

#include "pipe_io/result.h"
#include "updates/update_records.h"

namespace quill::ui_lib::updates {

// The complete response body (UTF-8 bytes).
Result<UpdateFeed, std::string> parse_update_feed(std::string_view body);

// The text of update-state.json, leading byte-order marks already removed.
Result<PersistedState, std::string> parse_persisted_state(std::string_view text);

}  // namespace quill::ui_lib::updates
