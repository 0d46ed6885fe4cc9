#include "appinfo/source_fingerprints.h"

#include <fmt/format.h>

#include "common/text_conversion.h"
#include "platform/files.h"

namespace quill {

namespace {

constexpr std::string_view kFileRules = "v2:";

}  // namespace

std::string FileSourceFingerprint(std::u16string_view path) {
  if (path == u"SYSTEM") return "system";
  platform::FileAttributeData file;
  // A missing file still carries the rules version: without it the work
  // query would select the row again every round.
  if (path.empty() || platform::QueryFileAttributeData(path, platform::LinkFollowing::Follow, file) !=
                          platform::ERROR_SUCCESS) {
    return std::string(kFileRules);
  }
  return fmt::format("{}{}:{}", kFileRules, file.size, file.lastWriteTime);
}

std::string AppSourceFingerprint(std::u16string_view sid, std::u16string_view path, std::string_view sidType) {
  const std::string file = FileSourceFingerprint(path);
  if (sidType == "package") return fmt::format("{}{}:{}", "package-context-v1:", WideToUtf8(sid), file);
  if (sidType == "service") return fmt::format("{}:{}:{}", sidType, WideToUtf8(sid), file);
  return file;
}

}  // namespace quill
