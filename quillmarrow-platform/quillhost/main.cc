// quillhost: the simulated machine. Usage: quillhost <scenario.json>
//
// Needs QUILL_HOST_SOCKET (the socket to listen on) and QUILL_ROOT (the
// machine folder: one sub-folder per drive, the registry file, the event
// log, the filtering engine's persistent objects in bfe/, with a manual clock
// the clock's state in machine-clock). Loads and checks
// the whole scenario first and starts nothing when it is not usable. Then prepares the machine folder, listens, starts the
// services marked "auto" and runs until SIGINT or SIGTERM, which shuts the
// services down (SERVICE_CONTROL_SHUTDOWN, 5 s to end) before it exits.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/account_lookup.h"
#include "platform/filtering_engine.h"
#include "platform/kernel_io_manager.h"
#include "platform/kernel_wfp.h"
#include "platform/machine_clock.h"
#include "platform/manual_clock.h"
#include "platform/simulated_network.h"
#include "platform/service_control.h"
#include "platform/text.h"
#include "quillhost/elevation_prompt.h"
#include "quillhost/host_server.h"
#include "quillhost/machine_clock_publisher.h"
#include "quillhost/process_launcher.h"
#include "quillhost/process_table.h"
#include "quillhost/scenario.h"
#include "quillhost/traffic_control.h"

extern char** environ;

namespace quill::host {
namespace {

namespace fs = std::filesystem;

struct MachineFiles {
  std::string registryFile;
  std::string eventLogFile;
};

// The scenario's registry with the machine's service list, from which
// account lookups name the NT SERVICE accounts, and each service's type for
// the service enumeration (its command line, ImagePath, comes from the
// scenario's registry when it names one).
nlohmann::json MachineRegistry(const Scenario& scenario) {
  nlohmann::json names = nlohmann::json::array();
  nlohmann::json registry = scenario.registry;
  for (const auto& service : scenario.services) {
    names.push_back(platform::Utf16ToUtf8(service.name));
    nlohmann::json& key = registry["HKEY_LOCAL_MACHINE\\" + platform::Utf16ToUtf8(platform::kServiceNamesKey) + "\\" +
                                   platform::Utf16ToUtf8(service.name)];
    if (!key.contains("Type")) key["Type"] = {{"type", "REG_DWORD"}, {"data", service.serviceType}};
  }
  registry["HKEY_LOCAL_MACHINE\\" + platform::Utf16ToUtf8(platform::kServiceNamesKey)]
          [platform::Utf16ToUtf8(platform::kServiceNamesValue)] = {{"type", "REG_MULTI_SZ"}, {"data", names}};
  return registry;
}

// The drive folders, their folders and the registry file. Throws
// std::runtime_error or filesystem_error.
MachineFiles PrepareMachine(const Scenario& scenario, const fs::path& root) {
  fs::create_directories(root);
  for (const auto& volume : scenario.volumes) {
    const fs::path drive = root / std::string(1, volume.letter);
    fs::create_directories(drive);
    for (const auto& folder : volume.folders) fs::create_directories(drive / folder);
  }
  MachineFiles files;
  files.registryFile = (root / "registry.json").string();
  const std::string temporary = files.registryFile + ".tmp";
  {
    std::ofstream out(temporary, std::ios::trunc);
    out << MachineRegistry(scenario).dump(2) << "\n";
    if (!out) throw std::runtime_error("cannot write " + temporary);
  }
  fs::rename(temporary, files.registryFile);
  const char* eventLog = std::getenv("QUILL_EVENT_LOG");
  files.eventLogFile = eventLog && *eventLog ? eventLog : (root / "eventlog.jsonl").string();
  return files;
}

// The machine's own variables and the scenario's environment.
// `clockFile` is the published manual clock, empty on the real clock.
std::map<std::string, std::string> MachineVariables(const Scenario& scenario, const std::string& socket,
                                                    const fs::path& root, const MachineFiles& files,
                                                    const std::string& clockFile) {
  std::map<std::string, std::string> variables;
  variables[std::string(platform::kHostSocketVariable)] = socket;
  variables["QUILL_ROOT"] = root.string();
  variables["QUILL_REGISTRY_FILE"] = files.registryFile;
  variables["QUILL_EVENT_LOG"] = files.eventLogFile;
  if (!clockFile.empty()) variables[std::string(platform::kMachineClockVariable)] = clockFile;
  for (const auto& [name, value] : scenario.environment) variables[name] = value;
  return variables;
}

// The daemon's environment with the machine's variables set over it.
std::vector<std::string> ChildEnvironment(const std::map<std::string, std::string>& machineVariables) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  // Without a manual clock the daemon's own variable is not handed on.
  variables.erase(std::string(platform::kMachineClockVariable));
  for (const auto& [name, value] : machineVariables) variables[name] = value;
  std::vector<std::string> environment;
  for (const auto& [name, value] : variables) environment.push_back(name + "=" + value);
  return environment;
}

std::string RequiredVariable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) throw std::runtime_error(std::string(name) + " is not set");
  return value;
}

int Run(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: quillhost <scenario.json>\n";
    return 2;
  }
  Scenario scenario;
  try {
    scenario = LoadScenarioFile(argv[1]);
  } catch (const ScenarioError& error) {
    std::cerr << "quillhost: bad scenario: " << error.what() << "\n";
    return 2;
  }

  // Stop signals are taken by sigwait below; every thread inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // Installed before any thread reads time; the real clock otherwise.
  platform::ManualClock manualClock;
  std::optional<platform::ScopedClockOverride> clockOverride;
  if (scenario.manualClock) clockOverride.emplace(manualClock);

  try {
    const std::string socket = fs::absolute(RequiredVariable("QUILL_HOST_SOCKET")).string();
    const fs::path root = fs::absolute(RequiredVariable("QUILL_ROOT"));
    const MachineFiles files = PrepareMachine(scenario, root);
    // The machine's I/O manager hands a driver's output to the caller with
    // an error status too, so a size report (STATUS_BUFFER_TOO_SMALL, the
    // needed size in the first u32) reaches the program that asked.
    platform::kernel::SetErrorOutput(platform::kernel::ErrorOutput::Copy);
    // The machine's one filtering engine: user-mode sessions over the socket
    // and the kernel's callouts share it; its persistent objects outlive the
    // daemon.
    platform::FilteringEngine engine(root / "bfe");
    platform::kernel::ScopedFilteringEngine kernelEngine(engine);
    platform::SimulatedNetwork network;
    ProcessTable processes(scenario.processes, scenario.users);
    TrafficControl traffic(network, processes, kernelEngine);
    // Lives until the services have ended: they read the clock from it.
    std::optional<MachineClockPublisher> clockPublisher;
    if (scenario.manualClock) clockPublisher.emplace((root / "machine-clock").string(), manualClock);

    // The reaper may report a child's end until the launcher is destroyed;
    // the model is let go under the lock, so no report runs on into a freed one.
    std::mutex modelMutex;
    platform::ServiceManagerModel* model = nullptr;  // guarded by modelMutex
    const std::map<std::string, std::string> machineVariables =
        MachineVariables(scenario, socket, root, files, clockPublisher ? clockPublisher->Path() : std::string());
    // Outlives the server, whose connections ask it.
    const ElevationPrompt elevation(scenario.elevationConsent, machineVariables);
    ProcessLauncher launcher(ChildEnvironment(machineVariables),
                             [&modelMutex, &model](std::uint32_t processId, std::int32_t exitCode) {
                               std::lock_guard lock(modelMutex);
                               if (model) model->ProcessEnded(processId, exitCode);
                             });
    launcher.Drivers().SetIoctlAnswers(scenario.ioctlAnswers);
    platform::ServiceManagerModel manager(scenario.services, launcher, {});
    {
      std::lock_guard lock(modelMutex);
      model = &manager;
    }
    HostServer server(manager, socket, files.eventLogFile, &launcher.Drivers(), &engine, &traffic,
                      scenario.manualClock ? &manualClock : nullptr,
                      scenario.testMachine ? TestOps::Served : TestOps::Refused, &processes, &kernelEngine);
    server.DnsClient().SetCache(scenario.dnsCache);
    platform::LocalNetwork localNetwork(scenario.localNetwork);
    server.SetLocalNetwork(&localNetwork);
    server.SetElevationPrompt(&elevation);
    server.Routing().Set(scenario.routes, scenario.neighbors);
    server.Start();
    std::cout << "quillhost: listening on " << socket << std::endl;

    std::thread autoStart([&] {
      if (const auto error = manager.StartAutoServices(); error != 0) {
        std::cerr << "quillhost: an auto-start service failed to start: " << error << "\n";
      }
    });
    int signal = 0;
    sigwait(&stopSignals, &signal);
    autoStart.join();
    manager.SystemShutdown();
    if (!launcher.WaitForAllExited(std::chrono::seconds(5))) launcher.KillAll();
    launcher.WaitForAllExited(std::chrono::seconds(5));
    server.Stop();
    launcher.Drivers().UnloadAll();
    {
      std::lock_guard lock(modelMutex);
      model = nullptr;
    }
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "quillhost: " << error.what() << "\n";
    return 1;
  }
}

}  // namespace
}  // namespace quill::host

int main(int argc, char** argv) { return quill::host::Run(argc, argv); }
