// The on-link prefixes of the machine's adapters: what the driver counts as
// the local network.
#pragma once

#include <vector>

#include "quilldrv/control_interface.h"

namespace quill {

// Prefixes of the unicast addresses of every adapter that is up and not a
// software loopback, in the adapter table's order, host bits cleared,
// without duplicates, at most QUILL_MAX_LOCAL_PREFIXES. An address whose
// on-link prefix length is 0 or longer than its family allows is skipped.
// A failing adapter query gives an empty list. Any thread.
std::vector<QUILL_LOCAL_PREFIX> CollectLocalPrefixes();

}  // namespace quill
