#include "platform/netapi.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/host_protocol.h"
#include "platform/host_query.h"
#include "platform/local_network.h"
#include "platform/status.h"
#include "platform/text.h"
#include "platform/thread_impersonation.h"

namespace quill::platform {
namespace {

namespace hp = host_protocol;
using nlohmann::json;

// One allocation: the record, then its texts, each ended by a zero unit.
class BlockBuilder {
 public:
  BlockBuilder(std::size_t recordSize, std::initializer_list<const std::u16string*> texts) {
    std::size_t size = (recordSize + alignof(char16_t) - 1) / alignof(char16_t) * alignof(char16_t);
    for (const auto* text : texts) size += (text->size() + 1) * sizeof(char16_t);
    block_ = static_cast<std::uint8_t*>(std::calloc(1, size));
    next_ = block_ + recordSize;
  }
  std::uint8_t* Block() const { return block_; }
  char16_t* Add(const std::u16string& text) {
    auto* out = reinterpret_cast<char16_t*>(next_);
    std::memcpy(out, text.data(), text.size() * sizeof(char16_t));
    next_ += (text.size() + 1) * sizeof(char16_t);
    return out;
  }

 private:
  std::uint8_t* block_ = nullptr;
  std::uint8_t* next_ = nullptr;
};

NetApiCredential CallerCredential() {
  if (ThreadImpersonatesAnonymous()) return NetApiCredential::Anonymous;
  return geteuid() == 0 ? NetApiCredential::MachineAccount : NetApiCredential::User;
}

std::optional<std::u16string> WideField(const json& reply, const char* key) {
  const auto found = reply.find(key);
  if (found == reply.end()) return std::u16string();
  if (!found->is_string()) return std::nullopt;
  return Utf8ToUtf16Strict(found->get<std::string>());
}

std::uint32_t NumberField(const json& reply, const char* key) {
  const auto found = reply.find(key);
  if (found == reply.end() || !found->is_number_unsigned() || found->get<std::uint64_t>() > 0xFFFFFFFF) return 0;
  return static_cast<std::uint32_t>(found->get<std::uint64_t>());
}

// quillhost's answer; the peer's own account decides the credential there,
// the request only asks to be anonymous.
std::uint32_t AskMachine(const std::string& function, const std::u16string& server, std::uint32_t level,
                         LocalNetApiFacts* facts) {
  json reply;
  const json request{{"op", "netApi"},
                     {"id", 1},
                     {"function", function},
                     {"server", Utf16ToUtf8(server)},
                     {"level", level},
                     {"anonymous", ThreadImpersonatesAnonymous()}};
  const Win32Error error = hp::AskHostOnce(hp::HostSocketPathFromEnvironment(), request, &reply);
  if (error != 0) return error == ERROR_TIMEOUT || error == ERROR_INVALID_DATA ? ERROR_BAD_NETPATH : error;
  const auto serverName = WideField(reply, "serverName");
  const auto comment = WideField(reply, "comment");
  const auto computerName = WideField(reply, "computerName");
  const auto langroup = WideField(reply, "langroup");
  if (!serverName || !comment || !computerName || !langroup) return ERROR_BAD_NETPATH;
  facts->serverName = *serverName;
  facts->comment = *comment;
  facts->computerName = *computerName;
  facts->langroup = *langroup;
  facts->serverType = NumberField(reply, "serverType");
  facts->platformId = NumberField(reply, "platformId");
  facts->versionMajor = NumberField(reply, "versionMajor");
  facts->versionMinor = NumberField(reply, "versionMinor");
  return 0;
}

std::uint32_t Query(const std::string& function, const char16_t* serverName, std::uint32_t level,
                    LocalNetApiFacts* facts) {
  const std::u16string server = serverName != nullptr ? std::u16string(serverName) : std::u16string();
  if (LocalNetwork* network = InstalledLocalNetwork()) {
    return network->QueryNetApi(function, server, level, CallerCredential(), facts);
  }
  if (!hp::HostSocketPathFromEnvironment().empty()) return AskMachine(function, server, level, facts);
  return ERROR_BAD_NETPATH;
}

}  // namespace

std::uint32_t NetServerGetInfo(const char16_t* serverName, std::uint32_t level, std::uint8_t** buffer) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (level != 100 && level != 101) return ERROR_INVALID_LEVEL;
  LocalNetApiFacts facts;
  if (const std::uint32_t status = Query("server", serverName, level, &facts); status != 0) return status;
  if (level == 100) {
    BlockBuilder block(sizeof(ServerInfo100), {&facts.serverName});
    if (block.Block() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
    auto* info = new (block.Block()) ServerInfo100{};
    info->sv100_platform_id = facts.platformId;
    info->sv100_name = block.Add(facts.serverName);
    *buffer = block.Block();
    return NERR_Success;
  }
  BlockBuilder block(sizeof(ServerInfo101), {&facts.serverName, &facts.comment});
  if (block.Block() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = new (block.Block()) ServerInfo101{};
  info->sv101_platform_id = facts.platformId;
  info->sv101_name = block.Add(facts.serverName);
  info->sv101_version_major = facts.versionMajor;
  info->sv101_version_minor = facts.versionMinor;
  info->sv101_type = facts.serverType;
  info->sv101_comment = block.Add(facts.comment);
  *buffer = block.Block();
  return NERR_Success;
}

std::uint32_t NetWkstaGetInfo(const char16_t* serverName, std::uint32_t level, std::uint8_t** buffer) {
  if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
  *buffer = nullptr;
  if (level != 100) return ERROR_INVALID_LEVEL;
  LocalNetApiFacts facts;
  if (const std::uint32_t status = Query("workstation", serverName, level, &facts); status != 0) return status;
  BlockBuilder block(sizeof(WkstaInfo100), {&facts.computerName, &facts.langroup});
  if (block.Block() == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  auto* info = new (block.Block()) WkstaInfo100{};
  info->wki100_platform_id = facts.platformId;
  info->wki100_computername = block.Add(facts.computerName);
  info->wki100_langroup = block.Add(facts.langroup);
  info->wki100_ver_major = facts.versionMajor;
  info->wki100_ver_minor = facts.versionMinor;
  *buffer = block.Block();
  return NERR_Success;
}

std::uint32_t NetApiBufferFree(void* buffer) {
  std::free(buffer);
  return NERR_Success;
}

}  // namespace quill::platform
