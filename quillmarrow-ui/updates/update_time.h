// Times and randomness of the update function: milliseconds since the Unix
// epoch from the platform's clock (a clock before 1970 counts as 0), sums
// that saturate, and random numbers from fresh version 4 UUIDs.
#pragma once

#include <array>
#include <cstdint>

namespace quill::ui_lib::updates {

using OperationId = std::array<std::uint8_t, 16>;

// Now, from platform::ClockSource::Current().
std::uint64_t now_unix_ms();
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b);

// A random version 4 UUID from the system's cryptographic source.
OperationId new_uuid_v4();
// The UUID's first eight bytes as a little-endian number.
std::uint64_t random_from(const OperationId& uuid);

// 5 to 30 whole minutes, in milliseconds, chosen by `random`.
std::uint64_t start_up_delay_ms(std::uint64_t random);

}  // namespace quill::ui_lib::updates
