// The Service Control Manager's list of installed Win32 services with their
// configuration: EnumServicesStatusExW(SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
// SERVICE_STATE_ALL) and QueryServiceConfigW.
//
// Simulated: the installed services are the names of the registry's
// service list (platform/account_lookup.h: kServiceNamesValue of
// HKLM\kServiceNamesKey, which quillhost writes), each configured by the
// values of HKLM\kServiceNamesKey\<name>, as the manager's database keeps
// them on the platform:
//   ImagePath    REG_EXPAND_SZ or REG_SZ  the command line (binary path name)
//   Type         REG_DWORD                service type (default own process)
//   DisplayName  REG_SZ                   (default: none)
// Kernel drivers are left out. Status and process id come from the service
// manager (platform/service_control.h) when it answers for the service,
// else the service counts as stopped. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/service_control.h"
#include "platform/status.h"

namespace quill::platform {

inline constexpr std::uint32_t SERVICE_WIN32_SHARE_PROCESS = 0x00000020;
inline constexpr std::uint32_t SERVICE_WIN32 = SERVICE_WIN32_OWN_PROCESS | SERVICE_WIN32_SHARE_PROCESS;

// ENUM_SERVICE_STATUS_PROCESSW.
struct EnumeratedService {
  std::u16string serviceName;
  std::u16string displayName;
  ServiceStatusProcess status;
};

// QUERY_SERVICE_CONFIGW, the fields the platform keeps.
struct ServiceConfiguration {
  std::uint32_t serviceType = SERVICE_WIN32_OWN_PROCESS;
  std::u16string binaryPathName;
  std::u16string displayName;
};

// ERROR_SUCCESS with every Win32 service in list order; the registry's
// error (ERROR_BADDB) when it cannot be read.
Win32Error EnumerateWin32Services(std::vector<EnumeratedService>& services);

// ERROR_SERVICE_DOES_NOT_EXIST for a name the list lacks.
Win32Error QueryServiceConfiguration(std::u16string_view serviceName, ServiceConfiguration& configuration);

}  // namespace quill::platform
