#include "traffic/node_name_table.h"

#include <cstring>

namespace quill {

namespace {

// Walks the packed entries of a names section.
class NameEntryReader {
 public:
  explicit NameEntryReader(std::span<const std::uint8_t> section) : section_(section) {}

  // The next entry, or false at the end of the section or at an entry that
  // runs past it.
  bool Next(std::u16string* name) {
    std::uint16_t units = 0;
    if (section_.size() - position_ < sizeof(units)) return false;
    std::memcpy(&units, section_.data() + position_, sizeof(units));
    const std::size_t length = std::size_t{units} * sizeof(char16_t);
    if (section_.size() - position_ - sizeof(units) < length) return false;
    name->resize(units);
    std::memcpy(name->data(), section_.data() + position_ + sizeof(units), length);
    position_ += sizeof(units) + length;
    return true;
  }

 private:
  std::span<const std::uint8_t> section_;
  std::size_t position_ = 0;
};

}  // namespace

void UpdateNodeNameTable(std::span<const std::uint8_t> bytes, const QUILL_NODE_SNAPSHOT& header,
                         std::uint32_t queriedNameCount, std::vector<std::u16string>& names) {
  // The driver's table only grows while it runs, so a reply to a query always
  // counts at least the names that query named.
  if (header.nameCount < queriedNameCount) {
    names.clear();
    return;
  }
  if (names.size() < queriedNameCount || names.size() >= header.nameCount) return;
  if (header.namesLength == 0 || header.namesOffset >= bytes.size() ||
      bytes.size() - header.namesOffset < header.namesLength) {
    return;
  }
  NameEntryReader reader(bytes.subspan(header.namesOffset).first(header.namesLength));
  std::u16string name;
  for (std::size_t index = queriedNameCount; index < header.nameCount && reader.Next(&name); ++index) {
    if (index >= names.size()) names.push_back(name);
  }
}

}  // namespace quill
