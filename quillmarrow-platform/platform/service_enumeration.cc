#include "platform/service_enumeration.h"

#include <algorithm>

#include "platform/account_lookup.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

std::u16string KeyOf(std::u16string_view name) { return std::u16string(kServiceNamesKey) + u"\\" + std::u16string(name); }

Win32Error ServiceNames(std::vector<std::u16string>& names) {
  RegistryValue value;
  const Win32Error error = Registry::Machine().GetValue(RegistryRoot::LocalMachine, kServiceNamesKey, kServiceNamesValue, value);
  if (error == ERROR_FILE_NOT_FOUND) {
    names.clear();
    return ERROR_SUCCESS;
  }
  if (error != ERROR_SUCCESS) return error;
  names = value.type == REG_MULTI_SZ ? value.texts : std::vector<std::u16string>();
  std::erase_if(names, [](const std::u16string& name) { return name.empty(); });
  return ERROR_SUCCESS;
}

ServiceConfiguration ReadConfiguration(std::u16string_view name) {
  ServiceConfiguration configuration;
  const std::u16string key = KeyOf(name);
  RegistryValue value;
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, u"ImagePath", value) == ERROR_SUCCESS &&
      (value.type == REG_SZ || value.type == REG_EXPAND_SZ)) {
    configuration.binaryPathName = value.text;
  }
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, u"Type", value) == ERROR_SUCCESS &&
      value.type == REG_DWORD) {
    configuration.serviceType = static_cast<std::uint32_t>(value.number);
  }
  if (Registry::Machine().GetValue(RegistryRoot::LocalMachine, key, u"DisplayName", value) == ERROR_SUCCESS &&
      value.type == REG_SZ) {
    configuration.displayName = value.text;
  }
  return configuration;
}

ServiceStatusProcess StatusOf(const ServiceHandle& manager, std::u16string_view name) {
  ServiceStatusProcess status;
  status.status.currentState = SERVICE_STOPPED;
  ServiceHandle service;
  if (manager.IsOpen() && OpenService(manager, name, SERVICE_QUERY_STATUS, service) == ERROR_SUCCESS) {
    ServiceStatusProcess queried;
    if (QueryServiceStatus(service, queried) == ERROR_SUCCESS) status = queried;
  }
  return status;
}

}  // namespace

Win32Error EnumerateWin32Services(std::vector<EnumeratedService>& services) {
  std::vector<std::u16string> names;
  if (Win32Error error = ServiceNames(names)) return error;
  ServiceHandle manager;
  OpenServiceManager(SC_MANAGER_CONNECT, manager);  // without a manager every service reads as stopped
  std::vector<EnumeratedService> found;
  for (const std::u16string& name : names) {
    const ServiceConfiguration configuration = ReadConfiguration(name);
    if ((configuration.serviceType & SERVICE_WIN32) == 0) continue;
    found.push_back(EnumeratedService{name, configuration.displayName, StatusOf(manager, name)});
  }
  services = std::move(found);
  return ERROR_SUCCESS;
}

Win32Error QueryServiceConfiguration(std::u16string_view serviceName, ServiceConfiguration& configuration) {
  std::vector<std::u16string> names;
  if (Win32Error error = ServiceNames(names)) return error;
  const auto found = std::find_if(names.begin(), names.end(), [&](const std::u16string& name) {
    return EqualsOrdinalIgnoreCase(name, serviceName);
  });
  if (found == names.end()) return ERROR_SERVICE_DOES_NOT_EXIST;
  configuration = ReadConfiguration(*found);
  return ERROR_SUCCESS;
}

}  // namespace quill::platform
