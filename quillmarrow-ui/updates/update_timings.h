// The waits of the update function. The defaults are the product's; tests
// shorten them so that a stalled peer costs milliseconds, not half a minute.
#pragma once

#include <cstdint>

namespace quill::ui_lib::updates {

struct UpdateTimings {
  std::uint32_t connectMs = 15'000;        // the client gives up connecting
  std::uint32_t headWaitMs = 30'000;       // for the response head
  std::uint32_t pieceWaitMs = 30'000;      // for each piece of a body, afresh
  std::uint32_t progressSpacingMs = 250;   // between two progress events
  std::uint32_t schedulerPauseMs = 60'000; // between two scheduler tests
};

}  // namespace quill::ui_lib::updates
