#include "platform/dns_client_host.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/event_trace.h"
#include "platform/hex.h"
#include "platform/host_protocol.h"
#include "platform/host_query.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

using nlohmann::json;
namespace hp = host_protocol;

std::optional<Variant> TextVariant(const json& entry, const char* key) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_string()) return std::nullopt;
  const auto text = Utf8ToUtf16Strict(found->get<std::string>());
  if (!text) return std::nullopt;
  return Variant::Text(*text);
}

std::optional<Variant> NumberVariant(const json& entry, const char* key, Variant::Type type) {
  const auto found = entry.find(key);
  if (found == entry.end() || !found->is_number_integer()) return std::nullopt;
  const std::int64_t value = found->get<std::int64_t>();
  if (value < 0 || value > 0xFFFFFFFFLL) return std::nullopt;
  return Variant::Integer(type, value);
}

// One frame of the watch: {"op":"traceEvent","provider","eventId","level",
// "keyword","userData"} into this process's sessions.
void DeliverTraceEvent(const json& message) {
  const auto op = message.find("op");
  if (op == message.end() || *op != "traceEvent") return;
  const auto provider = message.find("provider");
  const auto data = message.find("userData");
  if (provider == message.end() || !provider->is_string() || data == message.end() || !data->is_string()) return;
  const auto id = hp::ReadUint32(message, "eventId");
  const auto level = hp::ReadUint32(message, "level");
  const auto keyword = hp::ReadUint64(message, "keyword");
  if (!id || !level || !keyword || *id > 0xFFFF || *level > 0xFF) return;
  const auto guidBytes = BytesFromHex(provider->get<std::string>());
  const auto bytes = BytesFromHex(data->get<std::string>());
  if (!guidBytes || guidBytes->size() != sizeof(Guid) || !bytes) return;
  Guid guid;
  std::memcpy(&guid, guidBytes->data(), sizeof guid);
  EventDescriptor descriptor;
  descriptor.id = static_cast<std::uint16_t>(*id);
  descriptor.level = static_cast<std::uint8_t>(*level);
  descriptor.keyword = *keyword;
  InjectTraceEvent(guid, descriptor, *bytes);
}

std::once_flag watch_once;

void WatchTraceEvents(int socket, hp::FrameReader reader) {
  json message;
  while (hp::ReadFrame(socket, reader, message)) DeliverTraceEvent(message);
  hp::CloseSocket(socket);
}

}  // namespace

std::string ProviderToHex(const Guid& provider) {
  std::uint8_t bytes[sizeof(Guid)];
  std::memcpy(bytes, &provider, sizeof bytes);
  return BytesToHex(bytes);
}

std::optional<std::vector<ScopedDnsClientCache::Instance>> DnsCacheFromJson(const json& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<ScopedDnsClientCache::Instance> instances;
  for (const json& entry : list) {
    if (!entry.is_object()) return std::nullopt;
    ScopedDnsClientCache::Instance instance;
    const auto name = TextVariant(entry, "name");
    const auto data = TextVariant(entry, "data");
    const auto type = NumberVariant(entry, "type", Variant::Type::UInt16);
    const auto status = NumberVariant(entry, "status", Variant::Type::UInt32);
    const auto ttl = NumberVariant(entry, "timeToLive", Variant::Type::UInt32);
    if (!name || !data || !type || !status || !ttl || type->number > 0xFFFF) return std::nullopt;
    instance = {{u"Name", *name}, {u"Data", *data}, {u"Type", *type}, {u"Status", *status}, {u"TimeToLive", *ttl}};
    instances.push_back(std::move(instance));
  }
  return instances;
}

json DnsCacheToJson(const std::vector<ScopedDnsClientCache::Instance>& instances) {
  json out = json::array();
  const auto text = [](const ScopedDnsClientCache::Instance& instance, const char16_t* key) {
    const auto found = instance.find(key);
    return found != instance.end() ? Utf16ToUtf8(found->second.text) : std::string();
  };
  const auto number = [](const ScopedDnsClientCache::Instance& instance, const char16_t* key) {
    const auto found = instance.find(key);
    return found != instance.end() ? found->second.number : 0;
  };
  for (const auto& instance : instances) {
    out.push_back({{"name", text(instance, u"Name")},
                   {"data", text(instance, u"Data")},
                   {"type", number(instance, u"Type")},
                   {"status", number(instance, u"Status")},
                   {"timeToLive", number(instance, u"TimeToLive")}});
  }
  return out;
}

std::optional<std::vector<ScopedDnsClientCache::Instance>> ReadMachineDnsCache(HRESULT* failure) {
  const std::string path = hp::HostSocketPathFromEnvironment();
  if (path.empty()) return std::nullopt;
  json reply;
  const Win32Error error = hp::AskHostOnce(path, {{"op", "dnsCache"}}, &reply);
  auto instances = error == ERROR_SUCCESS && reply.contains("entries") ? DnsCacheFromJson(reply["entries"])
                                                                         : std::nullopt;
  if (!instances) *failure = HresultFromWin32(error == ERROR_SUCCESS ? ERROR_INVALID_DATA : error);
  return instances;
}

void EnsureMachineTraceEventWatch() {
  const std::string path = hp::HostSocketPathFromEnvironment();
  if (path.empty()) return;
  std::call_once(watch_once, [&path] {
    Win32Error error = ERROR_SUCCESS;
    const int socket = hp::ConnectUnixSocket(path, error);
    if (socket < 0) return;
    hp::SetReceiveTimeout(socket, 5);
    json message;
    hp::FrameReader reader;
    bool watching = hp::WriteFrame(socket, {{"op", "watchTraceEvents"}, {"id", 1}});
    // Events sent before the answer are delivered on the way.
    while (watching && hp::ReadFrame(socket, reader, message) && !message.contains("id")) DeliverTraceEvent(message);
    if (!watching || hp::ReadUint64(message, "id") != 1u || hp::ReadUint32(message, "error") != 0u) {
      hp::CloseSocket(socket);
      return;
    }
    hp::SetReceiveTimeout(socket, 0);
    std::thread(WatchTraceEvents, socket, std::move(reader)).detach();
  });
}

}  // namespace quill::platform
