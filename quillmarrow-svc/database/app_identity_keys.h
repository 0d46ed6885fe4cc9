// The text forms of application identity keys and the normalization of
// signature states. Lower-casing here changes only the ASCII letters A-Z
// (per UTF-16 unit before the conversion to UTF-8), so two paths that differ
// in the case of another letter give different keys. Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database/app_metadata_record.h"

namespace quill {

struct AppIdentityChoice {
  std::string kind;  // "path", "service", "package", "system" or "win32Signed"
  std::string key;

  friend bool operator==(const AppIdentityChoice&, const AppIdentityChoice&) = default;
};

// "SYSTEM" gives "notApplicable"; an empty status and "notApplicable" on any
// other path give "notChecked"; the five other known states are kept; any
// other text gives "unavailable".
std::string NormalizeSignatureStatus(std::u16string_view path, std::string_view status);

// The UTF-8 form with ASCII letters lower-cased; empty when the text is not
// valid UTF-16.
std::string LowerUtf8(std::u16string_view text);

// "sid:{}|path:{}" with both lower-cased.
std::string PathIdentityKey(std::u16string_view sid, std::u16string_view path);

// The provisional identity: "SYSTEM", then a service SID, then a package SID
// with the file name, otherwise the SID and path.
AppIdentityChoice IdentityFromSidAndPath(std::u16string_view sid, std::string_view sidType,
                                         std::u16string_view path);

// The last component (after a drive root name and the last "\" or "/"),
// lower-cased; empty when the path ends in a separator.
std::u16string FileNameLower(std::u16string_view path);

// The lower-cased path (separators as "\") with its first version-like
// component replaced by "*", or empty when it has none. A component is
// version-like when, scanning from its start over letters, digits, "-", "."
// and "_", a run of digits followed by "." and a digit is met.
std::u16string VersionFamilyPath(std::u16string_view path);

// The family of a validly signed program installed in a versioned folder.
struct FamilyIdentityValue {
  std::u16string familyPath;
  std::u16string fileName;
  std::string publisher;
  std::string productName;
  std::string originalFileName;
  std::string key;  // "publisher:{}|product:{}|original:{}|familyPath:{}"
};

// A value only when the path has a version family, the signature is "valid"
// with a signer, and productName or originalFileName is not empty.
std::optional<FamilyIdentityValue> FamilyIdentity(const AppMetadataRecord& record);

}  // namespace quill
