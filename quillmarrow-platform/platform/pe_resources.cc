#include "platform/pe_resources.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>

#include "platform/bounded_read.h"
#include "platform/little_endian.h"
#include "platform/posix_error.h"
#include "platform/unique_fd.h"
#include "platform/volumes.h"

namespace quill::platform {
namespace {

// Reads `size` bytes at `offset`; ERROR_BAD_EXE_FORMAT when they are not
// all there.
using ReadAt = std::function<Win32Error(std::uint64_t offset, std::size_t size, std::string& out)>;

constexpr std::uint32_t kHighBit = 0x80000000u;
constexpr std::size_t kMaxHeaderOffset = 16 * 1024 * 1024;
constexpr std::uint16_t kMaxSections = 96;

struct ResourceLocation {
  std::uint32_t rva = 0;
  std::uint32_t sectionVirtualAddress = 0;
  std::uint32_t rawOffset = 0;
  std::uint32_t rawSize = 0;
  bool present = false;
};

Win32Error LocateResourceSection(const ReadAt& read, ResourceLocation& location) {
  std::string dos;
  if (read(0, 64, dos) != ERROR_SUCCESS || dos[0] != 'M' || dos[1] != 'Z') return ERROR_BAD_EXE_FORMAT;
  const std::uint32_t peOffset = ReadLe32(dos, 0x3C);
  if (peOffset > kMaxHeaderOffset) return ERROR_BAD_EXE_FORMAT;
  std::string pe;
  if (read(peOffset, 24, pe) != ERROR_SUCCESS || pe.compare(0, 4, std::string_view("PE\0\0", 4)) != 0) {
    return ERROR_BAD_EXE_FORMAT;
  }
  const std::uint16_t sectionCount = ReadLe16(pe, 6);
  const std::uint16_t optionalSize = ReadLe16(pe, 20);
  if (sectionCount > kMaxSections) return ERROR_BAD_EXE_FORMAT;
  std::string optional;
  if (optionalSize < 2 || read(peOffset + 24, optionalSize, optional) != ERROR_SUCCESS) return ERROR_BAD_EXE_FORMAT;
  const std::uint16_t magic = ReadLe16(optional, 0);
  std::size_t countAt = 0;
  if (magic == 0x10b) {
    countAt = 92;
  } else if (magic == 0x20b) {
    countAt = 108;
  } else {
    return ERROR_BAD_EXE_FORMAT;
  }
  if (optional.size() < countAt + 4) return ERROR_BAD_EXE_FORMAT;
  const std::uint32_t directoryCount = ReadLe32(optional, countAt);
  const std::size_t resourceAt = countAt + 4 + 2 * 8;
  if (directoryCount < 3 || optional.size() < resourceAt + 8) return ERROR_SUCCESS;  // no resource directory
  location.rva = ReadLe32(optional, resourceAt);
  if (location.rva == 0 || ReadLe32(optional, resourceAt + 4) == 0) return ERROR_SUCCESS;

  std::string sections;
  if (read(static_cast<std::uint64_t>(peOffset) + 24 + optionalSize, std::size_t{sectionCount} * 40, sections) !=
      ERROR_SUCCESS) {
    return ERROR_BAD_EXE_FORMAT;
  }
  for (std::uint16_t i = 0; i < sectionCount; ++i) {
    const std::size_t at = std::size_t{i} * 40;
    const std::uint32_t virtualSize = ReadLe32(sections, at + 8);
    const std::uint32_t virtualAddress = ReadLe32(sections, at + 12);
    const std::uint32_t rawSize = ReadLe32(sections, at + 16);
    const std::uint32_t rawOffset = ReadLe32(sections, at + 20);
    const std::uint64_t extent = std::max(virtualSize, rawSize);
    if (location.rva < virtualAddress || location.rva >= virtualAddress + extent) continue;
    if (rawSize > kMaxResourceSectionBytes) return ERROR_BAD_EXE_FORMAT;
    location.sectionVirtualAddress = virtualAddress;
    location.rawOffset = rawOffset;
    location.rawSize = rawSize;
    location.present = true;
    return ERROR_SUCCESS;
  }
  return ERROR_BAD_EXE_FORMAT;  // the directory lies in no section
}

// Walks the three-level directory inside the section's bytes.
class DirectoryWalker {
 public:
  DirectoryWalker(std::string_view section, std::size_t root, std::uint32_t sectionVirtualAddress)
      : section_(section), root_(root), virtualAddress_(sectionVirtualAddress) {}

  Win32Error Walk(std::vector<ResourceEntry>& entries) {
    ResourceEntry prefix;
    return WalkDirectory(root_, 0, prefix, entries);
  }

 private:
  bool Fits(std::size_t at, std::size_t size) const { return at <= section_.size() && size <= section_.size() - at; }

  bool ReadName(std::uint32_t field, ResourceName& name) const {
    if ((field & kHighBit) == 0) {
      name = ResourceName{field & 0xFFFF, {}};
      return true;
    }
    const std::size_t at = root_ + (field & ~kHighBit);
    if (!Fits(at, 2)) return false;
    const std::size_t length = ReadLe16(section_, at);
    if (length == 0 || !Fits(at + 2, length * 2)) return false;
    name.id = 0;
    name.text.resize(length);
    for (std::size_t i = 0; i < length; ++i) name.text[i] = static_cast<char16_t>(ReadLe16(section_, at + 2 + i * 2));
    return true;
  }

  Win32Error WalkDirectory(std::size_t at, int level, ResourceEntry& current, std::vector<ResourceEntry>& entries) {
    if (!Fits(at, 16) || !visited_.insert(at).second) return ERROR_BAD_EXE_FORMAT;
    const std::size_t count = std::size_t{ReadLe16(section_, at + 12)} + ReadLe16(section_, at + 14);
    if (!Fits(at + 16, count * 8)) return ERROR_BAD_EXE_FORMAT;
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t entryAt = at + 16 + i * 8;
      const std::uint32_t nameField = ReadLe32(section_, entryAt);
      const std::uint32_t dataField = ReadLe32(section_, entryAt + 4);
      const bool isDirectory = (dataField & kHighBit) != 0;
      if (isDirectory != (level < 2)) return ERROR_BAD_EXE_FORMAT;
      if (level == 0 && !ReadName(nameField, current.type)) return ERROR_BAD_EXE_FORMAT;
      if (level == 1 && !ReadName(nameField, current.name)) return ERROR_BAD_EXE_FORMAT;
      if (level == 2) current.language = static_cast<std::uint16_t>(nameField & 0xFFFF);
      if (isDirectory) {
        if (Win32Error error = WalkDirectory(root_ + (dataField & ~kHighBit), level + 1, current, entries)) {
          return error;
        }
        continue;
      }
      if (Win32Error error = AddData(root_ + dataField, current, entries)) return error;
    }
    return ERROR_SUCCESS;
  }

  Win32Error AddData(std::size_t at, ResourceEntry& current, std::vector<ResourceEntry>& entries) const {
    if (!Fits(at, 16) || entries.size() >= kMaxResourceEntries) return ERROR_BAD_EXE_FORMAT;
    const std::uint32_t rva = ReadLe32(section_, at);
    const std::uint32_t size = ReadLe32(section_, at + 4);
    if (rva < virtualAddress_ || !Fits(rva - virtualAddress_, size)) return ERROR_BAD_EXE_FORMAT;
    current.offset = rva - virtualAddress_;
    current.size = size;
    entries.push_back(current);
    return ERROR_SUCCESS;
  }

  std::string_view section_;
  std::size_t root_;
  std::uint32_t virtualAddress_;
  std::set<std::size_t> visited_;
};

Win32Error LoadWith(const ReadAt& read, std::string& section, std::vector<ResourceEntry>& entries) {
  ResourceLocation location;
  if (Win32Error error = LocateResourceSection(read, location)) return error;
  if (!location.present) return ERROR_SUCCESS;
  if (read(location.rawOffset, location.rawSize, section) != ERROR_SUCCESS) return ERROR_BAD_EXE_FORMAT;
  const std::size_t root = location.rva - location.sectionVirtualAddress;
  DirectoryWalker walker(section, root, location.sectionVirtualAddress);
  return walker.Walk(entries);
}

}  // namespace

Win32Error PeResourceModule::Parse(std::string_view image, PeResourceModule& out) {
  const ReadAt read = [image](std::uint64_t offset, std::size_t size, std::string& bytes) {
    if (offset > image.size() || size > image.size() - offset) return ERROR_BAD_EXE_FORMAT;
    bytes.assign(image.substr(static_cast<std::size_t>(offset), size));
    return ERROR_SUCCESS;
  };
  PeResourceModule module;
  if (Win32Error error = LoadWith(read, module.section_, module.entries_)) return error;
  out = std::move(module);
  return ERROR_SUCCESS;
}

Win32Error PeResourceModule::Load(std::u16string_view path, PeResourceModule& out) {
  std::string host;
  if (Win32Error error = VolumeTable::Current().Resolve(path, host)) return error;
  UniqueFd fd;
  if (Win32Error error = OpenRegularHostFile(host, &fd)) return error;
  struct stat st {};
  if (fstat(fd.Get(), &st) != 0) return Win32ErrorFromErrno(errno);
  const std::uint64_t fileSize = static_cast<std::uint64_t>(st.st_size);
  const ReadAt read = [&fd, fileSize](std::uint64_t offset, std::size_t size, std::string& bytes) {
    if (offset > fileSize || size > fileSize - offset) return ERROR_BAD_EXE_FORMAT;
    bytes.resize(size);
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = pread(fd.Get(), bytes.data() + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return ERROR_BAD_EXE_FORMAT;  // shrank under us
      done += static_cast<std::size_t>(n);
    }
    return ERROR_SUCCESS;
  };
  PeResourceModule module;
  if (Win32Error error = LoadWith(read, module.section_, module.entries_)) return error;
  out = std::move(module);
  return ERROR_SUCCESS;
}

std::vector<ResourceName> PeResourceModule::NamesOfType(const ResourceName& type) const {
  std::vector<ResourceName> names;
  for (const ResourceEntry& entry : entries_) {
    if (entry.type == type && (names.empty() || !(names.back() == entry.name))) names.push_back(entry.name);
  }
  return names;
}

std::optional<std::string_view> PeResourceModule::Find(const ResourceName& type, const ResourceName& name) const {
  for (const ResourceEntry& entry : entries_) {
    if (entry.type == type && entry.name == name) return std::string_view(section_).substr(entry.offset, entry.size);
  }
  return std::nullopt;
}

}  // namespace quill::platform
