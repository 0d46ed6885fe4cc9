#include "pipe_io/server_identity.h"

#include "platform/process.h"
#include "platform/process_security.h"
#include "platform/service_control.h"

namespace quill::ui_lib {
namespace {

bool ServiceStatusOfQuillsvc(platform::ServiceStatusProcess& status) {
  platform::ServiceHandle manager;
  if (platform::OpenServiceManager(platform::SC_MANAGER_CONNECT, manager) != platform::ERROR_SUCCESS) return false;
  platform::ServiceHandle service;
  if (platform::OpenService(manager, u"quillsvc", platform::SERVICE_QUERY_STATUS, service) != platform::ERROR_SUCCESS) {
    return false;
  }
  return platform::QueryServiceStatus(service, status) == platform::ERROR_SUCCESS;
}

bool IsRunningService(std::uint32_t serverPid) {
  // The process stays open for the whole check, so a later process that
  // reuses the id cannot pass for it.
  platform::ProcessHandle process;
  if (platform::OpenProcess(platform::SYNCHRONIZE, false, serverPid, &process) != platform::ERROR_SUCCESS) return false;
  platform::ServiceStatusProcess status;
  if (!ServiceStatusOfQuillsvc(status)) return false;
  return platform::WaitForProcess(process, 0) == platform::WAIT_TIMEOUT &&
         status.status.currentState == platform::SERVICE_RUNNING &&
         status.status.serviceType == platform::SERVICE_WIN32_OWN_PROCESS && status.processId == serverPid;
}

}  // namespace

std::optional<IoError> verify_pipe_server(const platform::PipeHandle& pipe) {
  std::uint32_t serverPid = 0;
  if (pipe.ServerProcessId(&serverPid) == platform::ERROR_SUCCESS && serverPid != 0 && IsRunningService(serverPid)) {
    return std::nullopt;
  }
  return MakeIoError(IoErrorKind::PermissionDenied, kServerIdentityRefusal);
}

}  // namespace quill::ui_lib
