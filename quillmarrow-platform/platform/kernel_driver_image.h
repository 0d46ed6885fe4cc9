// What a driver image exports for the stand-in loader: the image is a shared
// object, and the loader calls its DriverEntry (a kernel::DriverEntryRoutine).
// A driver may also export the hooks of its test control interface, which
// only a test machine calls.
#pragma once

#include <cstddef>
#include <cstdint>

namespace quill::platform::kernel {

inline constexpr char kDriverEntrySymbol[] = "DriverEntry";

// Raises the driver's notification bits as its own events would.
inline constexpr char kDriverTestNotifySymbol[] = "DriverTestNotify";
using DriverTestNotifyRoutine = void (*)(std::uint64_t bits);

// Writes what the driver holds as the text of one JSON object into `text`
// (at most `capacity` bytes) and returns the length the whole text needs.
inline constexpr char kDriverTestStateSymbol[] = "DriverTestState";
using DriverTestStateRoutine = std::size_t (*)(char* text, std::size_t capacity);

}  // namespace quill::platform::kernel
