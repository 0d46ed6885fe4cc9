// The machine's runas: the scenario's answer, the program started with the
// parameter text split as CommandLineToArgvW splits it.
#include "quillhost/elevation_prompt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/test_machine.h"

namespace quill::host {
namespace {

TEST(ElevationPromptTest, TheScenariosAnswerDecidesAndTheParametersAreSplitByTheWindowsRules) {
  platform::TestMachine machine;
  machine.MakeFolder(u"C:\\Tools");
  machine.InstallProgram(u"C:\\Tools\\probe.exe", QUILL_ARGUMENT_PROBE);
  const std::string out = machine.HostPath(u"C:\\Tools\\out.txt");
  const std::string parameters = "\"" + out + R"(" "a b" "C:\dir\\" "say \"hi\"" "")";
  EXPECT_EQ(ElevationPrompt(false, {}).RunAs("C:\\Tools\\probe.exe", parameters, ":0", 65534),
            ElevationPrompt::kAccessDenied);
  EXPECT_FALSE(machine.Exists(u"C:\\Tools\\out.txt"));
  const ElevationPrompt consenting(true, {{"ProgramData", "C:\\ProgramData"}});
  EXPECT_EQ(consenting.RunAs("C:\\Tools\\missing.exe", "", ":0", 65534), ElevationPrompt::kFileNotFound);
  EXPECT_EQ(consenting.RunAs("C:\\Tools", "", ":0", 65534), ElevationPrompt::kFileNotFound);
  ASSERT_EQ(consenting.RunAs("C:\\Tools\\probe.exe", parameters, ":0", 65534), ElevationPrompt::kStarted);
  for (int i = 0; i < 1000 && !machine.Exists(u"C:\\Tools\\out.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(machine.ReadFile(u"C:\\Tools\\out.txt"),
            "argv: " + machine.HostPath(u"C:\\Tools\\probe.exe") + "\na b\nC:\\dir\\\nsay \"hi\"\n\n");
}

}  // namespace
}  // namespace quill::host
