#include "platform/version_info.h"

#include <vector>

#include "platform/little_endian.h"
#include "platform/pe_resources.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

std::size_t Align4(std::size_t at) { return (at + 3) & ~std::size_t{3}; }

// One node of the tree, its extent checked against its parent's.
struct Node {
  std::size_t start = 0;
  std::size_t end = 0;
  std::u16string key;
  std::size_t valueOffset = 0;
  std::uint32_t valueLength = 0;  // as stored: characters or bytes
  std::size_t childrenOffset = 0;
};

std::optional<Node> ReadNode(std::string_view block, std::size_t at, std::size_t limit) {
  if (at + 6 > limit) return std::nullopt;
  const std::size_t length = ReadLe16(block, at);
  if (length < 6 || length > limit - at) return std::nullopt;
  Node node;
  node.start = at;
  node.end = at + length;
  const std::uint16_t valueLength = ReadLe16(block, at + 2);
  const bool text = ReadLe16(block, at + 4) == 1;
  std::size_t cursor = at + 6;
  for (;;) {
    if (cursor + 2 > node.end) return std::nullopt;
    const char16_t unit = static_cast<char16_t>(ReadLe16(block, cursor));
    cursor += 2;
    if (unit == 0) break;
    node.key.push_back(unit);
  }
  node.valueOffset = Align4(cursor);
  const std::size_t valueBytes = text ? std::size_t{valueLength} * 2 : valueLength;
  if (node.valueOffset > node.end || valueBytes > node.end - node.valueOffset) {
    // A value that overruns its node is cut to the node (as the system does).
    node.valueOffset = std::min(node.valueOffset, node.end);
    node.valueLength = 0;
    node.childrenOffset = node.end;
    return node;
  }
  node.valueLength = valueLength;
  node.childrenOffset = Align4(node.valueOffset + valueBytes);
  return node;
}

std::optional<Node> FindChild(std::string_view block, const Node& parent, std::u16string_view key) {
  std::size_t at = parent.childrenOffset;
  while (at < parent.end) {
    const std::optional<Node> child = ReadNode(block, at, parent.end);
    if (!child) return std::nullopt;
    if (EqualsOrdinalIgnoreCase(child->key, key)) return child;
    at = Align4(child->end);
  }
  return std::nullopt;
}

std::optional<std::string_view> VersionResource(std::u16string_view path, PeResourceModule& module, Win32Error* error) {
  const Win32Error loaded = PeResourceModule::Load(path, module);
  if (loaded != ERROR_SUCCESS) {
    if (error) *error = loaded;
    return std::nullopt;
  }
  const ResourceName type{kResourceTypeVersion, {}};
  const std::vector<ResourceName> names = module.NamesOfType(type);
  if (names.empty()) {
    if (error) *error = ERROR_RESOURCE_TYPE_NOT_FOUND;
    return std::nullopt;
  }
  return module.Find(type, names.front());
}

}  // namespace

std::uint32_t GetFileVersionInfoSize(std::u16string_view path, Win32Error* error) {
  PeResourceModule module;
  const std::optional<std::string_view> resource = VersionResource(path, module, error);
  if (!resource) return 0;
  if (resource->size() < 6 || resource->size() > 0xFFFF) {
    if (error) *error = ERROR_BAD_EXE_FORMAT;
    return 0;
  }
  return static_cast<std::uint32_t>(resource->size());
}

bool GetFileVersionInfo(std::u16string_view path, std::uint32_t size, std::string& block, Win32Error* error) {
  PeResourceModule module;
  const std::optional<std::string_view> resource = VersionResource(path, module, error);
  if (!resource) return false;
  block.assign(size, '\0');
  block.replace(0, std::min<std::size_t>(size, resource->size()), resource->substr(0, size));
  return true;
}

std::optional<VersionValue> VerQueryValue(std::string_view block, std::u16string_view subBlock) {
  std::optional<Node> node = ReadNode(block, 0, block.size());
  while (node && !subBlock.empty()) {
    while (!subBlock.empty() && subBlock.front() == u'\\') subBlock.remove_prefix(1);
    if (subBlock.empty()) break;
    const std::size_t separator = subBlock.find(u'\\');
    node = FindChild(block, *node, subBlock.substr(0, separator));
    subBlock = separator == std::u16string_view::npos ? std::u16string_view() : subBlock.substr(separator);
  }
  if (!node) return std::nullopt;
  return VersionValue{node->valueOffset, node->valueLength};
}

}  // namespace quill::platform
