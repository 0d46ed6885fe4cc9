#include "database/app_identity_keys.h"

#include <fmt/format.h>

#include <array>

#include "common/app_identity_helpers.h"
#include "database/db_text.h"
#include "platform/text.h"
#include "common/text_conversion.h"

namespace quill {

namespace {

constexpr std::array<std::string_view, 5> kKeptStates = {"notChecked", "valid", "unsigned", "invalid",
                                                         "unavailable"};

// Appends the text with its ASCII letters lower-cased, in UTF-8; nothing
// when it is not valid UTF-16. Lower-casing before or after the conversion
// is the same: every other character becomes bytes of 0x80 and above.
void AppendLowerUtf8(std::string& out, std::u16string_view text) {
  const std::size_t start = out.size();
  out += Utf8Form(text).value_or(std::string());
  for (std::size_t i = start; i < out.size(); ++i) {
    if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
  }
}

bool IsAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

bool IsComponentCharacter(char16_t c) {
  return IsAsciiDigit(c) || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || c == u'-' ||
         c == u'.' || c == u'_';
}

// Scans from the start: an unexpected character rejects the component; the
// first digit run followed by "." and a digit accepts it and ends the scan.
bool IsVersionLike(std::u16string_view component) {
  std::size_t i = 0;
  while (i < component.size()) {
    if (!IsComponentCharacter(component[i])) return false;
    if (!IsAsciiDigit(component[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < component.size() && IsAsciiDigit(component[end])) ++end;
    if (end + 1 < component.size() && component[end] == u'.' && IsAsciiDigit(component[end + 1])) return true;
    i = end;
  }
  return false;
}

}  // namespace

std::string LowerUtf8(std::u16string_view text) {
  std::string utf8;
  AppendLowerUtf8(utf8, text);
  return utf8;
}

std::string NormalizeSignatureStatus(std::u16string_view path, std::string_view status) {
  if (path == u"SYSTEM") return "notApplicable";
  if (status.empty() || status == "notApplicable") return "notChecked";
  for (std::string_view kept : kKeptStates) {
    if (status == kept) return std::string(kept);
  }
  return "unavailable";
}

std::string AppDisplayName(const AppMetadataRecord& record) {
  for (const std::string* name : {&record.displayName, &record.productName, &record.description}) {
    if (!name->empty()) return *name;
  }
  return DisplayNameFromPath(record.path);
}

void AppMetadataRecord::NormalizeSignature() {
  signatureStatus = NormalizeSignatureStatus(path, signatureStatus);
  if (signatureStatus == "notApplicable" || signatureStatus == "notChecked") {
    signatureSigner.clear();
    signatureMessage.clear();
    signatureCheckedTime = 0;
  }
}

std::string PathIdentityKey(std::u16string_view sid, std::u16string_view path) {
  // Built in place: every registration computes one.
  std::string key = "sid:";
  key.reserve(key.size() + sid.size() + path.size() + 6);
  AppendLowerUtf8(key, sid);
  key += "|path:";
  AppendLowerUtf8(key, path);
  return key;
}

AppIdentityChoice IdentityFromSidAndPath(std::u16string_view sid, std::string_view sidType,
                                         std::u16string_view path) {
  if (path == u"SYSTEM") return {"system", "SYSTEM"};
  if (sidType == "service" && !sid.empty()) return {"service", "serviceSid:" + LowerUtf8(sid)};
  if (sidType == "package" && !sid.empty()) {
    return {"package", fmt::format("packageSid:{}|exe:{}", LowerUtf8(sid), WideToUtf8(FileNameLower(path)))};
  }
  return {"path", PathIdentityKey(sid, path)};
}

std::u16string FileNameLower(std::u16string_view path) {
  if (path.size() >= 2 && path[1] == u':') path.remove_prefix(2);
  const std::size_t last = path.find_last_of(u"\\/");
  if (last != std::u16string_view::npos) path.remove_prefix(last + 1);
  return platform::AsciiLower(path);
}

std::u16string VersionFamilyPath(std::u16string_view path) {
  std::u16string text = platform::AsciiLower(path);
  for (char16_t& c : text) {
    if (c == u'/') c = u'\\';
  }
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(u'\\', start);
    if (end == std::u16string::npos) end = text.size();
    if (IsVersionLike(std::u16string_view(text).substr(start, end - start))) {
      return text.substr(0, start) + u"*" + text.substr(end);
    }
    start = end + 1;
  }
  return {};
}

std::optional<FamilyIdentityValue> FamilyIdentity(const AppMetadataRecord& record) {
  std::u16string familyPath = VersionFamilyPath(record.path);
  if (familyPath.empty() || record.signatureStatus != "valid" || record.signatureSigner.empty() ||
      (record.productName.empty() && record.originalFileName.empty())) {
    return std::nullopt;
  }
  FamilyIdentityValue value;
  value.fileName = FileNameLower(record.path);
  value.publisher = platform::AsciiLower(std::string_view(record.signatureSigner));
  value.productName = platform::AsciiLower(std::string_view(record.productName));
  value.originalFileName = platform::AsciiLower(std::string_view(record.originalFileName));
  value.key = fmt::format("publisher:{}|product:{}|original:{}|familyPath:{}", value.publisher,
                          value.productName, value.originalFileName, WideToUtf8(familyPath));
  value.familyPath = std::move(familyPath);
  return value;
}

}  // namespace quill
