// The machine's elevation prompt: the runAs op (host_protocol.md,
// "Elevation") answered as the scenario says the user answers the consent
// prompt. With consent the program starts as root (quillhost's own
// account) with the parameter text split by the CommandLineToArgvW rules
// and handed over through an inherited pipe, in an environment built here:
// the machine's variables and the scenario's, the asker's display, and the
// asking account from the socket's peer credentials, never anything else of
// the asker's (no LD_* or PATH of its choosing).
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace quill::host {

class ElevationPrompt {
 public:
  // ShellExecuteW's results.
  static constexpr std::uint32_t kStarted = 42;
  static constexpr std::uint32_t kFileNotFound = 2;
  static constexpr std::uint32_t kAccessDenied = 5;

  ElevationPrompt(bool consent, std::map<std::string, std::string> machineVariables)
      : consent_(consent), machineVariables_(std::move(machineVariables)) {}

  // `file` is a Windows path on the machine's volumes; `display` the asker's
  // X display ("" for none).
  std::uint32_t RunAs(const std::string& file, const std::string& parameters, const std::string& display,
                      std::uint32_t askingUid) const;

 private:
  const bool consent_;
  const std::map<std::string, std::string> machineVariables_;
};

}  // namespace quill::host
