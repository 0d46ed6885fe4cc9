#include "platform/guid_create.h"

#include <openssl/rand.h>

#include <array>

#include "platform/fault_injection.h"

namespace quill::platform {

HRESULT CoCreateGuid(Guid* guid) {
  if (guid == nullptr) return E_INVALIDARG;
  if (const Win32Error injected = InjectedFault(guid_fault::kCreate, {}); injected != ERROR_SUCCESS) {
    return HresultFromWin32(injected);
  }
  std::array<std::uint8_t, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return E_FAIL;
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  Guid made;
  made.data1 = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
               static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  made.data2 = static_cast<std::uint16_t>(bytes[4] << 8 | bytes[5]);
  made.data3 = static_cast<std::uint16_t>(bytes[6] << 8 | bytes[7]);
  for (std::size_t i = 0; i < made.data4.size(); ++i) made.data4[i] = bytes[8 + i];
  *guid = made;
  return S_OK;
}

}  // namespace quill::platform
