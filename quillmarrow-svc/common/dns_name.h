// The form in which address metadata compares DNS names.
#pragma once

#include <string>
#include <string_view>

namespace quill {

// `name` without its trailing dots, A to Z lower-cased (other bytes kept).
std::string NormalizeDnsName(std::string_view name);

}  // namespace quill
