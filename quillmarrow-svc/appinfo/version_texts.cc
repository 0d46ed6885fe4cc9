#include "appinfo/version_texts.h"

#include <fmt/format.h>

#include "common/text_conversion.h"
#include "platform/version_info.h"

namespace quill {
namespace {

std::uint16_t U16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

}  // namespace

std::optional<std::u16string> QueryVersionString(std::string_view block, std::uint16_t language,
                                                 std::uint16_t codePage, std::u16string_view name) {
  const std::u16string subBlock =
      Utf8ToWide(fmt::format("\\StringFileInfo\\{:04x}{:04x}\\", language, codePage)) + std::u16string(name);
  const std::optional<platform::VersionValue> value = platform::VerQueryValue(block, subBlock);
  if (!value || value->length == 0 || value->offset >= block.size()) return std::nullopt;
  const std::size_t available = (block.size() - value->offset) / 2;
  const std::size_t length = std::min<std::size_t>(value->length, available);
  std::u16string text;
  for (std::size_t i = 0; i < length; ++i) {
    const char16_t unit = static_cast<char16_t>(U16(block, value->offset + i * 2));
    if (unit == 0) break;
    text.push_back(unit);
  }
  if (text.empty()) return std::nullopt;
  return text;
}

void ReadVersionInfo(std::u16string_view path, AppMetadataRecord& record) {
  const std::uint32_t size = platform::GetFileVersionInfoSize(path);
  if (size == 0) return;
  std::string block;
  if (!platform::GetFileVersionInfo(path, size, block)) return;
  std::uint16_t language = 0x0409;
  std::uint16_t codePage = 0x04B0;
  if (const auto translation = platform::VerQueryValue(block, u"\\VarFileInfo\\Translation");
      translation && translation->length >= 4 && translation->offset + 4 <= block.size()) {
    language = U16(block, translation->offset);
    codePage = U16(block, translation->offset + 2);
  }
  const std::pair<std::u16string_view, std::string*> fields[] = {
      {u"ProductName", &record.productName},         {u"CompanyName", &record.companyName},
      {u"FileDescription", &record.description},     {u"FileVersion", &record.fileVersion},
      {u"OriginalFilename", &record.originalFileName},
  };
  for (const auto& [name, field] : fields) {
    if (std::optional<std::u16string> value = QueryVersionString(block, language, codePage, name)) {
      *field = WideToUtf8(*value);
    }
  }
}

}  // namespace quill
