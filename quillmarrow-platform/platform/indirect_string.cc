#include "platform/indirect_string.h"

#include <optional>

#include "platform/bounded_read.h"
#include "platform/pe_resources.h"
#include "platform/text.h"
#include "platform/volumes.h"

namespace quill::platform {
namespace {

std::optional<std::u16string> FromStringTable(std::u16string_view file, std::uint32_t id) {
  PeResourceModule module;
  if (PeResourceModule::Load(file, module) != ERROR_SUCCESS) return std::nullopt;
  const std::optional<std::string_view> block =
      module.Find(ResourceName{kResourceTypeString, {}}, ResourceName{id / 16 + 1, {}});
  if (!block) return std::nullopt;
  std::size_t at = 0;
  for (std::uint32_t index = 0; index < 16; ++index) {
    if (at + 2 > block->size()) return std::nullopt;
    const std::size_t length = static_cast<unsigned char>((*block)[at]) | static_cast<unsigned char>((*block)[at + 1]) << 8;
    at += 2;
    if (at + length * 2 > block->size()) return std::nullopt;
    if (index == id % 16) {
      if (length == 0) return std::nullopt;
      std::u16string text(length, u'\0');
      for (std::size_t i = 0; i < length; ++i) {
        text[i] = static_cast<char16_t>(static_cast<unsigned char>((*block)[at + i * 2]) |
                                        static_cast<unsigned char>((*block)[at + i * 2 + 1]) << 8);
      }
      return text;
    }
    at += length * 2;
  }
  return std::nullopt;
}

std::optional<std::u16string> FromResourceIndex(std::u16string_view file, std::u16string_view reference) {
  std::string host;
  std::string contents;
  if (VolumeTable::Current().Resolve(file, host) != ERROR_SUCCESS ||
      ReadHostFileUpTo(host, kMaxResourceIndexBytes, contents) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  const std::string key = Utf16ToUtf8(reference) + "=";
  std::string_view rest = contents;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with(key)) return Utf8ToUtf16(line.substr(key.size()));
  }
  return std::nullopt;
}

std::optional<std::u16string> Resolve(std::u16string_view source) {
  if (!source.starts_with(u"@")) return std::nullopt;
  source.remove_prefix(1);
  if (source.starts_with(u"{")) {
    const std::size_t question = source.find(u'?');
    if (question == std::u16string_view::npos || !source.ends_with(u"}")) return std::nullopt;
    return FromResourceIndex(source.substr(1, question - 1), source.substr(question + 1, source.size() - question - 2));
  }
  const std::size_t comma = source.rfind(u",-");
  if (comma == std::u16string_view::npos || comma + 2 >= source.size()) return std::nullopt;
  std::uint32_t id = 0;
  for (char16_t c : source.substr(comma + 2)) {
    if (c < u'0' || c > u'9' || id > 0xFFFF) return std::nullopt;
    id = id * 10 + (c - u'0');
  }
  if (id > 0xFFFF) return std::nullopt;
  return FromStringTable(source.substr(0, comma), id);
}

}  // namespace

HRESULT LoadIndirectString(std::u16string_view source, std::size_t capacity, std::u16string& text) {
  std::optional<std::u16string> resolved = Resolve(source);
  if (!resolved || capacity == 0) return E_FAIL;
  if (resolved->size() >= capacity) resolved->resize(capacity - 1);
  text = std::move(*resolved);
  return S_OK;
}

}  // namespace quill::platform
