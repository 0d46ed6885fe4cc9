#include "address_metadata/dns_name_check.h"

#include <algorithm>

namespace quill {

bool IsPrintableDnsName(std::string_view name) {
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

}  // namespace quill
