#include "platform/host_request.h"

#include <cstring>

namespace quill::platform::host_protocol {

using nlohmann::json;

std::string OpOf(const json& request) {
  const auto it = request.find("op");
  if (it == request.end() || !it->is_string()) throw BadRequest{};
  return it->get<std::string>();
}

std::optional<std::uint64_t> IdOf(const json& request) { return ReadUint64(request, "id"); }

std::u16string NeedName(const json& request, const char* key) { return Need(ReadName(request, key)); }
std::uint32_t NeedUint32(const json& request, const char* key) { return Need(ReadUint32(request, key)); }
std::uint64_t NeedUint64(const json& request, const char* key) { return Need(ReadUint64(request, key)); }

const json& NeedField(const json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end()) throw BadRequest{};
  return *it;
}

Guid NeedHexGuid(const json& request, const char* key) {
  const json& field = NeedField(request, key);
  if (!field.is_string()) throw BadRequest{};
  const auto bytes = Need(BytesFromHex(field.get_ref<const std::string&>()));
  if (bytes.size() != sizeof(Guid)) throw BadRequest{};
  Guid guid;
  std::memcpy(&guid, bytes.data(), sizeof guid);
  return guid;
}

std::uint32_t OptionalUint32(const json& request, const char* key, std::uint32_t fallback) {
  return request.contains(key) ? NeedUint32(request, key) : fallback;
}

std::uint64_t OptionalUint64(const json& request, const char* key, std::uint64_t fallback) {
  return request.contains(key) ? NeedUint64(request, key) : fallback;
}

std::vector<std::uint8_t> OptionalBytes(const json& request, const char* key) {
  const auto it = request.find(key);
  if (it == request.end()) return {};
  if (!it->is_string()) throw BadRequest{};
  return Need(BytesFromHex(it->get_ref<const std::string&>()));
}

}  // namespace quill::platform::host_protocol
