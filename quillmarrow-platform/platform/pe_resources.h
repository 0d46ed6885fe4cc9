// The resources of a PE image file, as LoadLibraryExW with
// LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE, EnumResourceNamesW,
// FindResourceW, LoadResource and SizeofResource give them.
//
// Only the headers and the section that holds the resource directory are
// read, with positional reads, so a huge (or sparse) file costs no more than
// its resource section; that section may hold at most kMaxResourceSectionBytes.
// The directory is walked three levels deep (type, name, language) and every
// offset is checked against the section: a directory that points outside it,
// points back into itself or lists more than kMaxResourceEntries entries is
// refused as a whole (ERROR_BAD_EXE_FORMAT), as is a data entry outside the
// section. Stateless; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint16_t kResourceTypeIcon = 3;        // RT_ICON
inline constexpr std::uint16_t kResourceTypeString = 6;      // RT_STRING
inline constexpr std::uint16_t kResourceTypeGroupIcon = 14;  // RT_GROUP_ICON
inline constexpr std::uint16_t kResourceTypeVersion = 16;    // RT_VERSION

inline constexpr std::size_t kMaxResourceSectionBytes = 32 * 1024 * 1024;
inline constexpr std::size_t kMaxResourceEntries = 65536;

// A resource's name: a number (MAKEINTRESOURCE) or a text.
struct ResourceName {
  std::uint32_t id = 0;
  std::u16string text;  // empty for a numbered resource

  bool operator==(const ResourceName&) const = default;
};

struct ResourceEntry {
  ResourceName type;
  ResourceName name;
  std::uint16_t language = 0;
  std::size_t offset = 0;  // into the section's bytes
  std::size_t size = 0;
};

class PeResourceModule {
 public:
  // Reads the file's resources. ERROR_BAD_EXE_FORMAT for a file that is not
  // a PE image or whose headers or resource directory are damaged; the
  // file's own error (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...)
  // otherwise. An image without resources loads with no entries.
  static Win32Error Load(std::u16string_view path, PeResourceModule& out);
  // The same over an image's bytes held in memory (tests, fuzzing).
  static Win32Error Parse(std::string_view image, PeResourceModule& out);

  // The entries in directory order (types, names and languages ascending as
  // the directory lists them).
  const std::vector<ResourceEntry>& Entries() const { return entries_; }

  // EnumResourceNamesW: the names of one type, each once, in directory order.
  std::vector<ResourceName> NamesOfType(const ResourceName& type) const;

  // FindResourceW + LoadResource: the data of the first language of the
  // resource; nothing when the module has no such resource.
  std::optional<std::string_view> Find(const ResourceName& type, const ResourceName& name) const;

 private:
  std::string section_;
  std::vector<ResourceEntry> entries_;
};

}  // namespace quill::platform
