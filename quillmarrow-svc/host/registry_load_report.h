// The start-up's report of a machine registry that could not be loaded.
#pragma once

namespace quill {

// When the machine's registry file did not load, logs one error (which the
// service log's event-log sink also records) naming why: the registry is
// loaded once per process, so every registry read of the service fails.
// Start-up calls it once, right after logging is set up. Never throws.
void ReportRegistryLoadError() noexcept;

}  // namespace quill
