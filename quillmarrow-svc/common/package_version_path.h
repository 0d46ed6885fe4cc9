// Package installation folders by name: family names of package full names
// and the newest installed version of a file inside a package folder, as
// the executable lookups of the metadata resolver and the firewall use them.
// Stateless; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quill {

// The family name of a package full name; nothing for an empty text or one
// that is no full name.
std::optional<std::u16string> PackageFamilyNameOf(std::u16string_view fullName);

// PackageFamilyNameOf in UTF-8, lower-cased (ASCII); empty for none.
std::string PackageFamilyKey(std::u16string_view name);

// The nearest folder at or above `path` named by a package full name, then
// the newest folder of the same family beside it (by last write time, at most
// 2048 entries read), with the same relative file inside it when that
// exists there (else an empty file path).
std::optional<std::pair<std::u16string, std::u16string>> FindNewestPackageVersion(std::u16string_view path);

// The same file in the newest installed version of its package: the path
// without its prefix, else in its drive form; empty when neither finds one.
std::u16string CurrentPackageVersionPath(std::u16string_view path);

}  // namespace quill
