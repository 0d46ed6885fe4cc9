#include "platform/argument_pipe.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/process_start.h"
#include "platform/test_machine.h"
#include "platform/text.h"

namespace quill::platform {
namespace {

TEST(ArgumentPipe, FormRoundTripsAndRefusesWhatIsCutShortOrLeftOver) {
  const std::vector<std::vector<std::string>> lists = {
      {}, {""}, {"--description", "say \"hi\" \\\\", "\xc3\xa9t\xc3\xa9"}, {std::string(100000, 'x')}};
  for (const auto& list : lists) {
    const std::string form = EncodeArguments(list);
    EXPECT_EQ(DecodeArguments(form), list);
    EXPECT_EQ(DecodeArguments(form.substr(0, form.size() - 1)), std::nullopt);
    EXPECT_EQ(DecodeArguments(form + "x"), std::nullopt);
  }
  EXPECT_EQ(DecodeArguments(""), std::nullopt);
  EXPECT_EQ(DecodeArguments(std::string("\xff\xff\xff\xff", 4)), std::nullopt);
  EXPECT_EQ(DecodeArguments(EncodeArguments({std::string(kMaxArgumentBytes, 'x')})), std::nullopt);
}

// The arguments reach the program, and the host's process list shows only
// its path: no other account reads them there.
TEST(ArgumentPipe, StartedProgramGetsItsArgumentsOutsideItsArgv) {
  TestMachine machine;
  machine.MakeFolder(u"C:\\Tools");
  machine.InstallProgram(u"C:\\Tools\\probe.exe", QUILL_ARGUMENT_PROBE);
  const std::string out = machine.HostPath(u"C:\\Tools\\out.txt");
  const std::vector<std::u16string> arguments = {Utf8ToUtf16(out), u"--description", u"private text", u""};
  ASSERT_EQ(StartDetachedProcess(u"C:\\Tools\\probe.exe", arguments), ERROR_SUCCESS);
  for (int i = 0; i < 1000 && !machine.Exists(u"C:\\Tools\\out.txt"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(machine.ReadFile(u"C:\\Tools\\out.txt"),
            "argv: " + machine.HostPath(u"C:\\Tools\\probe.exe") + "\n--description\nprivate text\n\n");
  EXPECT_EQ(StartDetachedProcess(u"C:\\Tools\\missing.exe", {}), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(StartDetachedProcess(u"C:\\Tools\\probe.exe", {std::u16string(kMaxArgumentBytes, u'x')}),
            ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace quill::platform
