// Random valid settings records for the round-trip tests: every value within
// what a load keeps unchanged, texts that survive the file's line grammar.
#pragma once

#include <random>

#include "config/service_config.h"

namespace quill::testing {

// A record that a load would keep as it is. `maxCustomServices` bounds the
// custom sensitive services (0..128).
ServiceConfig RandomValidConfig(std::mt19937& random, int maxCustomServices = 12);

}  // namespace quill::testing
