#include "ui/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace quill::ui {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

// The bounds of the second byte depend on the lead byte (Unicode table 3-7);
// every later continuation byte is 80..BF.
struct LeadRule {
  std::size_t length;
  std::uint8_t secondLow;
  std::uint8_t secondHigh;
};

LeadRule RuleForLead(std::uint8_t lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};  // 80..C1 and F5..FF never start a character
}

// Length of the well-formed character at `at`, or 0 with `*subpart` set to
// the length of the maximal ill-formed subpart there (at least 1).
std::size_t CharacterLength(std::string_view text, std::size_t at, std::size_t* subpart) {
  const LeadRule rule = RuleForLead(static_cast<std::uint8_t>(text[at]));
  *subpart = 1;
  if (rule.length == 0) return 0;
  for (std::size_t offset = 1; offset < rule.length; ++offset) {
    if (at + offset >= text.size()) return 0;
    const auto byte = static_cast<std::uint8_t>(text[at + offset]);
    const std::uint8_t low = offset == 1 ? rule.secondLow : 0x80;
    const std::uint8_t high = offset == 1 ? rule.secondHigh : 0xBF;
    if (byte < low || byte > high) return 0;
    *subpart = offset + 1;
  }
  return rule.length;
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = CharacterLength(text, at, &subpart);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string ReplaceInvalidUtf8(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t subpart = 0;
    const std::size_t length = CharacterLength(text, at, &subpart);
    if (length == 0) {
      result += kReplacementCharacter;
      at += subpart;
    } else {
      result.append(text, at, length);
      at += length;
    }
  }
  return result;
}

}  // namespace quill::ui
