// A service built with QUILL_ADMIT_UNSIGNED_CLIENTS (the development option):
// an unsigned service admits its installed client and logs the admission.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/test_child_process.h"
#include "platform/test_machine.h"

namespace quill {
namespace {

constexpr std::uint32_t kStepTimeoutMs = 20000;
constexpr char16_t kServiceImage[] = u"C:\\Program Files\\Quillmarrow\\service\\quillsvc.exe";
constexpr char16_t kClientImage[] = u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe";
constexpr char kPipeName[] = "\\\\.\\pipe\\QuillAdmissionTest";

TEST(UnsignedDevelopmentAdmission, AdmitsTheInstalledClientOfAnUnsignedServiceAndLogsIt) {
  platform::TestMachine machine;
  machine.InstallProgram(kServiceImage, QUILL_PIPE_TEST_SERVER_UNSIGNED_ADMISSION);
  machine.InstallProgram(kClientImage, QUILL_PIPE_TEST_CLIENT);
  const std::map<std::string, std::string> environment{{"QUILL_ROOT", machine.RootHostPath()}};
  platform::TestChildProcess server(machine.HostPath(kServiceImage), {kPipeName, "ui\\quillui.exe"}, environment);
  ASSERT_EQ(server.ReadLine(kStepTimeoutMs), "listening");
  platform::TestChildProcess client(machine.HostPath(kClientImage), {kPipeName, "stay"}, environment);
  ASSERT_EQ(client.ReadLine(kStepTimeoutMs), "connected");
  ASSERT_EQ(server.ReadLine(kStepTimeoutMs), "client connected");
  server.WriteLine("check");
  EXPECT_EQ(server.ReadLine(kStepTimeoutMs), fmt::format("admitted {}", client.Pid()));
  ASSERT_EQ(server.WaitForExitUnreaped(kStepTimeoutMs), 0);

  const std::string logged = fmt::format(
      "Admitted a pipe client of an unsigned service build without a publisher check; pid={} image={}", client.Pid(),
      "C:\\\\Program Files\\\\Quillmarrow\\\\ui\\\\quillui.exe");  // as the event log's JSON escapes it
  const std::vector<std::string> events = machine.EventLogLines();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [&](const std::string& line) { return line.find(logged) != std::string::npos; }))
      << "no event log line holds: " << logged;
}

}  // namespace
}  // namespace quill
