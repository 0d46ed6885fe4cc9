// The identity scope under which a program's traffic counts.
#pragma once

#include <cstdint>

namespace quill {

enum class IdentityScope : std::uint32_t {
  Unresolved = 0,
  Path = 1,     // the image path
  Service = 2,  // exactly one service SID
  Package = 3,  // an app-container package SID
};

}  // namespace quill
