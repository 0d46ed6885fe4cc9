#include "platform/inf_file.h"

namespace quill::platform {

namespace {

constexpr std::u16string_view kBlanks = u" \t";

std::u16string_view Trim(std::u16string_view text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::u16string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// Splits a line (comment already cut) at unquoted commas; a value is quoted
// as a whole or not at all. Nothing for an unclosed quote.
std::optional<std::vector<std::u16string>> SplitValues(std::u16string_view text) {
  std::vector<std::u16string> values;
  std::u16string current;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t unit = text[i];
    if (unit == u'"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == u'"') {
        current += u'"';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (unit == u',' && !quoted) {
      values.emplace_back(Trim(current));
      current.clear();
    } else {
      current += unit;
    }
  }
  if (quoted) return std::nullopt;
  values.emplace_back(Trim(current));
  return values;
}

// The line without its comment: ';' outside quotes.
std::u16string_view CutComment(std::u16string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'"') quoted = !quoted;
    if (line[i] == u';' && !quoted) return line.substr(0, i);
  }
  return line;
}

// The '=' that ends the key: the first one outside quotes.
std::size_t KeyEnd(std::u16string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == u'"') quoted = !quoted;
    if (line[i] == u'=' && !quoted) return i;
  }
  return std::u16string_view::npos;
}

bool HasControlCharacter(std::u16string_view line) {
  for (const char16_t unit : line) {
    if ((unit < 0x20 && unit != u'\t') || unit == 0x7F) return true;
  }
  return false;
}

}  // namespace

Win32Error InfFile::Parse(std::string_view text, InfFile& out) {
  if (text.size() > kMaxInfSize) return ERROR_GENERAL_SYNTAX;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const std::optional<std::u16string> decoded = Utf8ToUtf16Strict(text);
  if (!decoded) return ERROR_GENERAL_SYNTAX;
  InfFile parsed;
  std::vector<InfLine>* section = nullptr;
  std::u16string_view rest = *decoded;
  while (!rest.empty()) {
    const std::size_t end = rest.find(u'\n');
    std::u16string_view line = rest.substr(0, end);
    rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    if (line.size() > kMaxInfLineLength || HasControlCharacter(line)) return ERROR_GENERAL_SYNTAX;
    line = Trim(CutComment(line));
    if (line.empty()) continue;
    if (line.front() == u'[') {
      const std::size_t close = line.find(u']');
      if (close == std::u16string_view::npos || !Trim(line.substr(close + 1)).empty()) return ERROR_GENERAL_SYNTAX;
      const std::u16string_view name = Trim(line.substr(1, close - 1));
      if (name.empty() || name.size() > kMaxInfSectionNameLength) return ERROR_GENERAL_SYNTAX;
      section = &parsed.sections_[std::u16string(name)];
      continue;
    }
    if (section == nullptr) return ERROR_GENERAL_SYNTAX;
    InfLine entry;
    const std::size_t equals = KeyEnd(line);
    std::u16string_view valueText = line;
    if (equals != std::u16string_view::npos) {
      entry.key = Trim(line.substr(0, equals));
      valueText = line.substr(equals + 1);
      if (entry.key.empty()) return ERROR_GENERAL_SYNTAX;
    }
    auto values = SplitValues(valueText);
    if (!values) return ERROR_GENERAL_SYNTAX;
    entry.values = std::move(*values);
    section->push_back(std::move(entry));
  }
  out = std::move(parsed);
  return ERROR_SUCCESS;
}

const std::vector<InfLine>* InfFile::Section(std::u16string_view name) const {
  const auto found = sections_.find(std::u16string(name));
  return found == sections_.end() ? nullptr : &found->second;
}

std::optional<std::u16string> InfFile::Value(std::u16string_view section, std::u16string_view key) const {
  const std::vector<InfLine>* lines = Section(section);
  if (lines == nullptr) return std::nullopt;
  for (const InfLine& line : *lines) {
    if (EqualsOrdinalIgnoreCase(line.key, key)) return line.values.front();
  }
  return std::nullopt;
}

}  // namespace quill::platform
