#include "appinfo/indirect_strings.h"

#include "platform/files.h"
#include "platform/indirect_string.h"
#include "platform/system_components.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill {
namespace {

constexpr std::size_t kIndirectStringCapacity = 1024;
constexpr std::u16string_view kResourceScheme = u"ms-resource:";

bool BeginsWithResourceScheme(std::u16string_view text) {
  return text.size() >= kResourceScheme.size() &&
         platform::EqualsOrdinalIgnoreCase(text.substr(0, kResourceScheme.size()), kResourceScheme);
}

}  // namespace

std::u16string LoadIndirectString(std::u16string_view text) {
  if (text.empty()) return {};
  platform::SystemLibrary shlwapi;
  if (platform::SystemLibrary::Load(u"shlwapi.dll", shlwapi) != platform::ERROR_SUCCESS ||
      !shlwapi.HasFunction("SHLoadIndirectString")) {
    return {};
  }
  std::u16string output;
  if (platform::LoadIndirectString(text, kIndirectStringCapacity, output) < 0) return {};
  return output.substr(0, output.find(u'\0'));
}

std::u16string ExtractResourceReference(std::u16string_view text) {
  if (BeginsWithResourceScheme(text)) return std::u16string(text);
  const std::size_t question = text.find(u'?');
  const std::size_t brace = text.rfind(u'}');
  if (question == std::u16string_view::npos || brace == std::u16string_view::npos || brace <= question + 1) return {};
  return std::u16string(text.substr(question + 1, brace - question - 1));
}

std::u16string ResolveIndirectString(std::u16string_view text, std::u16string_view packageRoot) {
  const bool at = text.starts_with(u"@");
  if (!at && !BeginsWithResourceScheme(text)) return std::u16string(text);
  if (at) {
    if (std::u16string loaded = LoadIndirectString(text); !loaded.empty()) return loaded;
  }
  const std::u16string reference = ExtractResourceReference(text);
  if (!packageRoot.empty() && !reference.empty()) {
    const std::u16string index = platform::JoinWindowsPath(packageRoot, u"resources.pri");
    if (platform::QueryFileStatus(index).type == platform::FileType::Regular) {
      return LoadIndirectString(u"@{" + index + u"?" + reference + u"}");
    }
  }
  return {};
}

}  // namespace quill
