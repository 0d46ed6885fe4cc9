// The INF file subset the driver store reads (platform/driver_store.h):
// "[section]" headers; "key = value, value" or bare "value, value" lines;
// values trimmed, a double-quoted value taken as written ("" for a quote);
// ';' starts a comment outside quotes. UTF-8 (a byte order mark is skipped).
// Section and key names ignore letter case. An INF is outside input: a file
// above kMaxInfSize, a line above kMaxInfLineLength, a section name above
// kMaxInfSectionNameLength, a control character, text that is not UTF-8, an
// unclosed bracket or quote, or a line before the first section is
// ERROR_GENERAL_SYNTAX.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"
#include "platform/text.h"

namespace quill::platform {

inline constexpr std::size_t kMaxInfSize = 1u << 20;
inline constexpr std::size_t kMaxInfLineLength = 4096;
inline constexpr std::size_t kMaxInfSectionNameLength = 255;

struct InfLine {
  std::u16string key;                 // empty for a line without '='
  std::vector<std::u16string> values;  // at least one
};

class InfFile {
 public:
  static Win32Error Parse(std::string_view text, InfFile& out);

  // The lines of a section; nothing when the INF has none of that name.
  const std::vector<InfLine>* Section(std::u16string_view name) const;
  // The first value of the first line of `key` in the section.
  std::optional<std::u16string> Value(std::u16string_view section, std::u16string_view key) const;

 private:
  struct CaseInsensitiveLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
      return CompareOrdinalIgnoreCase(a, b) < 0;
    }
  };
  std::map<std::u16string, std::vector<InfLine>, CaseInsensitiveLess> sections_;
};

}  // namespace quill::platform
