#include "browserhost/pipe_server_identity.h"

#include "platform/process.h"
#include "platform/service_control.h"

namespace quill::browserhost {
namespace {

bool QueryQuillsvcStatus(platform::ServiceStatusProcess& status) {
  platform::ServiceHandle service;
  {
    platform::ServiceHandle manager;
    if (platform::OpenServiceManager(platform::SC_MANAGER_CONNECT, manager) != platform::ERROR_SUCCESS) return false;
    if (platform::OpenService(manager, u"quillsvc", platform::SERVICE_QUERY_STATUS, service) !=
        platform::ERROR_SUCCESS) {
      return false;
    }
  }
  return platform::QueryServiceStatus(service, status) == platform::ERROR_SUCCESS;
}

}  // namespace

bool IsRunningServicePipeServer(const platform::PipeHandle& pipe) {
  std::uint32_t serverPid = 0;
  if (pipe.ServerProcessId(&serverPid) != platform::ERROR_SUCCESS || serverPid == 0) return false;
  // The process stays open across the query, so a later process that took
  // over the id cannot pass for the server.
  platform::ProcessHandle process;
  if (platform::OpenProcess(platform::SYNCHRONIZE, false, serverPid, &process) != platform::ERROR_SUCCESS) {
    return false;
  }
  platform::ServiceStatusProcess status;
  const bool queried = QueryQuillsvcStatus(status);
  const bool running = platform::WaitForProcess(process, 0) == platform::WAIT_TIMEOUT;
  process.Close();
  return queried && running && status.status.currentState == platform::SERVICE_RUNNING &&
         status.status.serviceType == platform::SERVICE_WIN32_OWN_PROCESS && status.processId == serverPid;
}

}  // namespace quill::browserhost
