// I/O control codes as the platform builds them (the CTL_CODE rule): device
// type in bits 31-16, required access in bits 15-14, function in bits 13-2 and
// the buffering method in bits 1-0.
#pragma once

#include <cstdint>

namespace quill::platform {

// Buffering methods.
inline constexpr std::uint32_t METHOD_BUFFERED = 0;
inline constexpr std::uint32_t METHOD_IN_DIRECT = 1;
inline constexpr std::uint32_t METHOD_OUT_DIRECT = 2;
inline constexpr std::uint32_t METHOD_NEITHER = 3;

// Access a caller's handle must hold to send the code.
inline constexpr std::uint32_t FILE_ANY_ACCESS = 0;
inline constexpr std::uint32_t FILE_READ_ACCESS = 1;
inline constexpr std::uint32_t FILE_WRITE_ACCESS = 2;

// Device types; values from 0x8000 up are free for vendors.
inline constexpr std::uint32_t FILE_DEVICE_UNKNOWN = 0x22;

constexpr std::uint32_t CtlCode(std::uint32_t deviceType, std::uint32_t function,
                                std::uint32_t method, std::uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

constexpr std::uint32_t DeviceTypeFromCtlCode(std::uint32_t code) { return code >> 16; }
constexpr std::uint32_t AccessFromCtlCode(std::uint32_t code) { return (code >> 14) & 0x3; }
constexpr std::uint32_t FunctionFromCtlCode(std::uint32_t code) { return (code >> 2) & 0xFFF; }
constexpr std::uint32_t MethodFromCtlCode(std::uint32_t code) { return code & 0x3; }

static_assert(CtlCode(0x8000, 0x800, METHOD_BUFFERED, FILE_READ_ACCESS) == 0x80006000);
static_assert(CtlCode(0x8000, 0x804, METHOD_BUFFERED, FILE_WRITE_ACCESS) == 0x8000A010);

// Access rights of a handle (the generic and file-specific bits the device
// I/O path checks).
inline constexpr std::uint32_t FILE_READ_DATA = 0x0001;
inline constexpr std::uint32_t FILE_WRITE_DATA = 0x0002;
inline constexpr std::uint32_t GENERIC_READ = 0x80000000;
inline constexpr std::uint32_t GENERIC_WRITE = 0x40000000;
inline constexpr std::uint32_t GENERIC_EXECUTE = 0x20000000;
inline constexpr std::uint32_t GENERIC_ALL = 0x10000000;

// The file object's rights that the generic ones stand for.
inline constexpr std::uint32_t FILE_GENERIC_READ = 0x00120089;
inline constexpr std::uint32_t FILE_GENERIC_WRITE = 0x00120116;
inline constexpr std::uint32_t FILE_GENERIC_EXECUTE = 0x001200A0;
inline constexpr std::uint32_t FILE_ALL_ACCESS = 0x001F01FF;

// The generic bits of `mask` replaced by the file rights they map to (the
// file generic mapping of an access check).
constexpr std::uint32_t MapGenericFileRights(std::uint32_t mask) {
  std::uint32_t mapped = mask & ~(GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | GENERIC_ALL);
  if (mask & GENERIC_READ) mapped |= FILE_GENERIC_READ;
  if (mask & GENERIC_WRITE) mapped |= FILE_GENERIC_WRITE;
  if (mask & GENERIC_EXECUTE) mapped |= FILE_GENERIC_EXECUTE;
  if (mask & GENERIC_ALL) mapped |= FILE_ALL_ACCESS;
  return mapped;
}

}  // namespace quill::platform
