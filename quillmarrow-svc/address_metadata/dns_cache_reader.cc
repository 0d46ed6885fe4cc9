#include "address_metadata/dns_cache_reader.h"

#include <memory>

#include "common/text_conversion.h"
#include "platform/error.h"
#include "platform/wmi.h"

namespace quill {
namespace {

namespace pf = platform;

constexpr std::int32_t kNextTimeoutMs = 5000;

void Check(pf::HRESULT hr, std::u16string_view text) {
  if (pf::Failed(hr)) pf::ThrowHresult(hr, text);
}

std::string StringProperty(const pf::WbemClassObject& object, std::u16string_view name) {
  pf::Variant value;
  if (pf::Failed(object.Get(name, &value)) || value.type != pf::Variant::Type::String) return {};
  return WideToUtf8(value.text);
}

std::int64_t IntegerProperty(const pf::WbemClassObject& object, std::u16string_view name) {
  pf::Variant value;
  if (pf::Failed(object.Get(name, &value))) return 0;
  switch (value.type) {
    case pf::Variant::Type::Int8:
    case pf::Variant::Type::UInt8:
    case pf::Variant::Type::Int16:
    case pf::Variant::Type::UInt16:
    case pf::Variant::Type::Int32:
    case pf::Variant::Type::UInt32:
      return value.number;
    default:
      return 0;
  }
}

}  // namespace

std::vector<DnsClientCacheEntry> ReadDnsClientCache() {
  std::unique_ptr<pf::WbemLocator> locator;
  Check(pf::CreateWbemLocator(&locator), u"Failed to create WMI locator");
  std::unique_ptr<pf::WbemServices> services;
  Check(locator->ConnectServer(u"ROOT\\StandardCimv2", &services), u"Failed to connect to DNS client CIM namespace");
  Check(pf::CoSetProxyBlanket(*services, pf::RPC_C_AUTHN_WINNT, pf::RPC_C_AUTHZ_NONE, pf::RPC_C_AUTHN_LEVEL_CALL,
                              pf::RPC_C_IMP_LEVEL_IMPERSONATE, pf::EOAC_NONE),
        u"Failed to configure DNS client CIM proxy security");
  std::unique_ptr<pf::WbemEnumerator> enumerator;
  Check(services->ExecQuery(u"WQL", u"SELECT Name, Data, Type, Status, TimeToLive FROM MSFT_DNSClientCache",
                            pf::WBEM_FLAG_FORWARD_ONLY | pf::WBEM_FLAG_RETURN_IMMEDIATELY, &enumerator),
        u"Failed to query DNS client cache");
  std::vector<DnsClientCacheEntry> entries;
  for (;;) {
    std::unique_ptr<pf::WbemClassObject> object;
    std::uint32_t returned = 0;
    const pf::HRESULT hr = enumerator->Next(kNextTimeoutMs, &object, &returned);
    Check(hr, u"Failed to enumerate DNS client cache");
    if (hr == pf::WBEM_S_FALSE || returned == 0 || !object) break;
    DnsClientCacheEntry entry;
    entry.name = StringProperty(*object, u"Name");
    entry.data = StringProperty(*object, u"Data");
    entry.type = static_cast<std::int32_t>(IntegerProperty(*object, u"Type"));
    entry.status = static_cast<std::int32_t>(IntegerProperty(*object, u"Status"));
    entry.timeToLive = static_cast<std::uint32_t>(IntegerProperty(*object, u"TimeToLive"));
    if (entry.name.empty() || entry.data.empty()) continue;
    entries.push_back(std::move(entry));
  }
  return entries;
}

}  // namespace quill
