// The driver's answer to a node-data query as far as the identities go:
// every application the driver numbers (its device path, a path identity,
// driver ids 1, 2, ...) and the names from the query's known count on.
#pragma once

#include <span>
#include <string>

#include "firewall/tests/scripted_device.h"

namespace quill::testing {

ScriptedAnswer IdentitySnapshotAnswer(const ScriptedCall& call, std::span<const std::u16string> devicePaths);

}  // namespace quill::testing
