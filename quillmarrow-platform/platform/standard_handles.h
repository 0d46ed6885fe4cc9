// A program's standard input and output: GetStdHandle(STD_INPUT_HANDLE,
// STD_OUTPUT_HANDLE) and synchronous ReadFile/WriteFile on them.
//
// On the host a standard handle is the process's descriptor 0 or 1. A
// program started without redirected standard handles (a GUI program started
// by double-click) has none: the descriptor is closed and GetStdHandle gives
// a null handle. As on Windows, a write to a pipe whose reader has gone fails
// with ERROR_NO_DATA instead of ending the process.
#pragma once

#include <cstdint>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t STD_INPUT_HANDLE = static_cast<std::uint32_t>(-10);
inline constexpr std::uint32_t STD_OUTPUT_HANDLE = static_cast<std::uint32_t>(-11);

// A borrowed standard handle; never closed by this object. Copyable.
class StandardHandle {
 public:
  StandardHandle() = default;
  // Null: the process has no such handle.
  bool IsNull() const { return fd_ < 0; }
  // ReadFile without an OVERLAPPED: waits for at least one byte; ERROR_SUCCESS
  // with *bytes 0 once the other side has closed (the end of the input),
  // ERROR_BROKEN_PIPE or ERROR_READ_FAULT on a failure, ERROR_INVALID_HANDLE
  // for a null handle.
  Win32Error Read(void* buffer, std::uint32_t length, std::uint32_t* bytes) const;
  // WriteFile without an OVERLAPPED: writes some of the bytes (*bytes says
  // how many); ERROR_NO_DATA when the reader has gone, ERROR_WRITE_FAULT on
  // another failure, ERROR_INVALID_HANDLE for a null handle.
  Win32Error Write(const void* buffer, std::uint32_t length, std::uint32_t* bytes) const;

 private:
  friend StandardHandle GetStdHandle(std::uint32_t which);
  explicit StandardHandle(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// GetStdHandle: the handle, or a null one when the process has none or
// `which` names no standard input or output.
StandardHandle GetStdHandle(std::uint32_t which);

}  // namespace quill::platform
