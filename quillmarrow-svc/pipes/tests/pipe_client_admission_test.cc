// The admission check between real processes: a service program and a client
// program, each run from its image path on the test machine's drive.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/text_conversion.h"
#include "platform/process.h"
#include "platform/test_child_process.h"
#include "platform/test_machine.h"
#include "platform/test_signers.h"

namespace quill {
namespace {

using platform::Signer;
using platform::TestChildProcess;

constexpr std::uint32_t kStepTimeoutMs = 20000;
constexpr char16_t kServiceImage[] = u"C:\\Program Files\\Quillmarrow\\service\\quillsvc.exe";
constexpr char16_t kClientImage[] = u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe";
constexpr char kExpectedClient[] = "ui\\quillui.exe";

enum class ClientEnd { Stays, LeavesBeforeTheCheck };

class PipeClientAdmissionTest : public ::testing::Test {
 protected:
  PipeClientAdmissionTest() : signers_(platform::TestSigners::Create(machine_.RootHostPath() + "/signers")) {
    signers_.InstallTrustStore(machine_.RootHostPath(), platform::WithCrl::Yes);
    machine_.InstallProgram(kServiceImage, QUILL_PIPE_TEST_SERVER);
  }

  void InstallClient(std::u16string_view path, std::optional<Signer> signer) {
    machine_.InstallProgram(path, QUILL_PIPE_TEST_CLIENT);
    if (signer) signers_.Sign(path, *signer);
  }

  // Appends a byte to a signed image, so it no longer matches its signature.
  void Tamper(std::u16string_view path) { machine_.WriteFile(path, machine_.ReadFile(path) + '\0'); }

  // Each test has its own machine, and so its own pipe folder.
  static std::string PipeName() { return "\\\\.\\pipe\\QuillAdmissionTest"; }

  std::unique_ptr<TestChildProcess> StartServer(const std::vector<std::string>& extra = {},
                                                const char* expectedClient = kExpectedClient) {
    std::vector<std::string> arguments{PipeName(), expectedClient};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    auto server = std::make_unique<TestChildProcess>(machine_.HostPath(kServiceImage), arguments, Environment());
    EXPECT_EQ(server->ReadLine(kStepTimeoutMs), "listening");
    return server;
  }

  // Runs a client from `hostProgram` against a fresh service process and
  // returns what the service decided. With `failingProcessQuery` N the
  // service's Nth process query of the client fails (platform/process.h).
  std::string AdmissionOf(const std::string& hostProgram, ClientEnd end, std::uint32_t* clientPid = nullptr,
                          std::uint32_t failingProcessQuery = 0) {
    auto server = StartServer();
    TestChildProcess client(hostProgram, {PipeName(), end == ClientEnd::Stays ? "stay" : "leave"}, Environment());
    if (clientPid) *clientPid = client.Pid();
    EXPECT_EQ(client.ReadLine(kStepTimeoutMs), "connected");
    EXPECT_EQ(server->ReadLine(kStepTimeoutMs), "client connected");
    if (end == ClientEnd::LeavesBeforeTheCheck) {
      EXPECT_EQ(client.WaitForExitUnreaped(kStepTimeoutMs), 0);  // its pid stays taken
    }
    if (failingProcessQuery != 0) {
      server->WriteLine(fmt::format("fail {} {} {}", platform::process_fault::kQuery, client.Pid(),
                                    failingProcessQuery));
      EXPECT_EQ(server->ReadLine(kStepTimeoutMs), "ok");
    }
    server->WriteLine("check");
    return server->ReadLine(kStepTimeoutMs).value_or("(no answer)");
  }

  std::string AdmissionOf(std::u16string_view clientImage, ClientEnd end = ClientEnd::Stays,
                          std::uint32_t* clientPid = nullptr) {
    return AdmissionOf(machine_.HostPath(clientImage), end, clientPid);
  }

  std::map<std::string, std::string> Environment() const { return {{"QUILL_ROOT", machine_.RootHostPath()}}; }

  // A series server's clock moves as the line says.
  static void MoveTheClock(TestChildProcess& server, const std::string& line) {
    server.WriteLine(line);
    EXPECT_EQ(server.ReadLine(kStepTimeoutMs), "ok");
  }

  // The lines that warn of an admission without a revocation check.
  std::vector<std::string> WarningsInTheLog() const {
    const std::u16string log = u"C:\\ProgramData\\Tallowmere\\Quillmarrow\\logs\\quillsvc.log";
    std::vector<std::string> lines;
    if (!machine_.Exists(log)) return lines;
    std::istringstream text(machine_.ReadFile(log));
    for (std::string line; std::getline(text, line);) {
      if (line.find(kUncheckedRevocationWarning) != std::string::npos) lines.push_back(line);
    }
    return lines;
  }
  std::vector<std::string> WarningsInTheEventLog() const {
    std::vector<std::string> lines = machine_.EventLogLines();
    std::erase_if(lines, [](const std::string& line) {
      return line.find(kUncheckedRevocationWarning) == std::string::npos;
    });
    return lines;
  }

  static constexpr const char* kUncheckedRevocationWarning =
      "Admitted a pipe client whose signature revocation could not be checked";

  platform::TestMachine machine_;
  platform::TestSigners signers_;
};

TEST_F(PipeClientAdmissionTest, AdmitsTheInstalledClientSignedLikeTheService) {
  signers_.Sign(kServiceImage, Signer::Leaf1);
  InstallClient(kClientImage, Signer::Leaf1);
  std::uint32_t pid = 0;
  const std::string decision = AdmissionOf(kClientImage, ClientEnd::Stays, &pid);
  EXPECT_EQ(decision, fmt::format("admitted {}", pid));
}

TEST_F(PipeClientAdmissionTest, ComparesTheInstalledPathInNormalFormWithoutRegardToCase) {
  signers_.Sign(kServiceImage, Signer::Leaf1);
  const std::u16string otherCase = u"C:\\Program Files\\Quillmarrow\\UI\\QuillUI.exe";
  InstallClient(otherCase, Signer::Leaf1);
  std::uint32_t pid = 0;
  const std::string otherCaseDecision = AdmissionOf(otherCase, ClientEnd::Stays, &pid);
  EXPECT_EQ(otherCaseDecision, fmt::format("admitted {}", pid));

  InstallClient(kClientImage, Signer::Leaf1);
  // Names ignore case: the client went into the folder made above, in its case.
  const std::string client = machine_.HostPath(kClientImage);
  const std::string throughParent = machine_.HostPath(u"C:\\Program Files\\Quillmarrow\\service") + "/.." +
                                    client.substr(client.rfind('/', client.rfind('/') - 1));
  const std::string throughParentDecision = AdmissionOf(throughParent, ClientEnd::Stays, &pid);
  EXPECT_EQ(throughParentDecision, fmt::format("admitted {}", pid));
}

// Each row breaks one step; the refusal names the first step that fails.
TEST_F(PipeClientAdmissionTest, RefusesWithTheReasonOfTheFirstFailingStep) {
  struct Case {
    const char* what;
    std::optional<Signer> serviceSigner;
    std::u16string clientImage;
    std::optional<Signer> clientSigner;
    ClientEnd end;
    const char* reason;  // {} is the client's pid
    // The service's Nth process query of the client fails (0: none does).
    std::uint32_t failingProcessQuery = 0;
  };
  const std::u16string copy = u"C:\\Copies\\ui\\quillui.exe";
  const Case cases[] = {
      {"a client the host will not open", Signer::Leaf1, kClientImage, Signer::Leaf1, ClientEnd::Stays,
       "refused could not open pipe client process {}; error=5", 1},
      {"a client whose lifetime the host will not tell", Signer::Leaf1, kClientImage, Signer::Leaf1,
       ClientEnd::Stays, "refused could not query pipe client process {} lifetime; error=6", 2},
      {"a copy in another folder", Signer::Leaf1, copy, Signer::Leaf1, ClientEnd::Stays,
       "refused pipe client process {} is not the expected installed Quillmarrow client"},
      {"a client that left before the check", Signer::Leaf1, kClientImage, Signer::Leaf1,
       ClientEnd::LeavesBeforeTheCheck, "refused pipe client process {} is terminating"},
      {"an unsigned service", std::nullopt, kClientImage, Signer::Leaf1, ClientEnd::Stays,
       "refused Quillmarrow service image is not signed, so no pipe client can be verified"},
      {"an unsigned client", Signer::Leaf1, kClientImage, std::nullopt, ClientEnd::Stays,
       "refused Quillmarrow client is not signed by the service publisher"},
      {"another certificate of the same publisher", Signer::Leaf1, kClientImage, Signer::Leaf2, ClientEnd::Stays,
       "refused Quillmarrow client is not signed by the service publisher"},
      {"a revoked client certificate", Signer::Leaf1, kClientImage, Signer::Revoked, ClientEnd::Stays,
       "refused Quillmarrow client signature verification failed: 0x800B010C"},
      {"a client from an untrusted root", Signer::Leaf1, kClientImage, Signer::Untrusted, ClientEnd::Stays,
       "refused Quillmarrow client signature verification failed: 0x800B0109"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    machine_.Remove(u"C:\\Program Files\\Quillmarrow\\service\\quillsvc.exe.p7s");
    machine_.Remove(u"C:\\Program Files\\Quillmarrow\\ui");
    machine_.Remove(u"C:\\Copies");
    if (c.serviceSigner) signers_.Sign(kServiceImage, *c.serviceSigner);
    InstallClient(c.clientImage, c.clientSigner);
    std::uint32_t pid = 0;
    const std::string decision = AdmissionOf(machine_.HostPath(c.clientImage), c.end, &pid, c.failingProcessQuery);
    EXPECT_EQ(decision, fmt::format(fmt::runtime(c.reason), pid));
  }
}

TEST_F(PipeClientAdmissionTest, RefusesAClientWhoseImageWasChangedAfterSigning) {
  signers_.Sign(kServiceImage, Signer::Leaf1);
  InstallClient(kClientImage, Signer::Leaf1);
  Tamper(kClientImage);
  EXPECT_EQ(AdmissionOf(kClientImage), "refused Quillmarrow client signature verification failed: 0x80096010");

  InstallClient(kClientImage, Signer::Leaf1);
  Tamper(kServiceImage);
  EXPECT_EQ(AdmissionOf(kClientImage), "refused Quillmarrow service signature verification failed: 0x80096010");
}

// A machine offline for longer than its revocation list's lifetime must not
// lock its user out: missing or out-of-date revocation data admits a client
// that passes every other check, with a warning at most once an hour; a
// revocation that the data at hand shows still refuses.
TEST_F(PipeClientAdmissionTest, RevocationThatCannotBeCheckedAdmitsWithAWarningAtMostHourly) {
  enum class Crl { Current, Missing, OutOfDate };
  struct Admission {
    std::int64_t advanceSeconds;  // the clock moves this far before it
    const char* decision;         // {} is the client's pid
  };
  struct Case {
    const char* what;
    Crl crl;
    Signer clientSigner;
    std::vector<Admission> admissions;
    std::size_t warnings;     // in the log file and in the event log, each
    const char* warningCode;  // what each warning names
    const char* expectedClient = kExpectedClient;
  };
  constexpr const char* kAdmitted = "admitted {}";
  constexpr const char* kRevoked = "refused Quillmarrow client signature verification failed: 0x800B010C";
  constexpr std::int64_t kHour = 3600;
  const Case cases[] = {
      {"a current revocation list", Crl::Current, Signer::Leaf1, {{0, kAdmitted}}, 0, ""},
      {"a revoked signer", Crl::Current, Signer::Revoked, {{0, kRevoked}}, 0, ""},
      {"a revoked signer in an out-of-date list", Crl::OutOfDate, Signer::Revoked, {{0, kRevoked}}, 0, ""},
      {"no revocation list", Crl::Missing, Signer::Leaf1, {{0, kAdmitted}}, 1, "error=0x80092012"},
      {"an out-of-date revocation list", Crl::OutOfDate, Signer::Leaf1, {{0, kAdmitted}}, 1, "error=0x80092013"},
      {"a second admission within the hour", Crl::Missing, Signer::Leaf1,
       {{0, kAdmitted}, {kHour - 60, kAdmitted}}, 1, "error=0x80092012"},
      {"an admission after the hour", Crl::Missing, Signer::Leaf1, {{0, kAdmitted}, {kHour, kAdmitted}}, 2,
       "error=0x80092012"},
      {"another certificate of the publisher without a list", Crl::Missing, Signer::Leaf2,
       {{0, "refused Quillmarrow client is not signed by the service publisher"}}, 0, ""},
      {"the browser host without a list", Crl::Missing, Signer::Leaf1, {{0, kAdmitted}}, 1, "error=0x80092012",
       "browserhost\\quillbrowserhost.exe"},
  };
  signers_.Sign(kServiceImage, Signer::Leaf1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    signers_.InstallTrustStore(machine_.RootHostPath(),
                               c.crl == Crl::Missing ? platform::WithCrl::No : platform::WithCrl::Yes);
    const std::u16string clientImage = std::u16string(u"C:\\Program Files\\Quillmarrow\\") +
                                       Utf8ToWide(c.expectedClient);
    machine_.Remove(u"C:\\Program Files\\Quillmarrow\\ui");
    machine_.Remove(u"C:\\Program Files\\Quillmarrow\\browserhost");
    InstallClient(clientImage, c.clientSigner);
    const std::size_t logBefore = WarningsInTheLog().size();
    const std::size_t eventsBefore = WarningsInTheEventLog().size();

    auto server = StartServer({"series"}, c.expectedClient);
    for (std::size_t i = 0; i < c.admissions.size(); ++i) {
      if (i > 0) {
        ASSERT_EQ(server->ReadLine(kStepTimeoutMs), "listening");
      }
      TestChildProcess client(machine_.HostPath(clientImage), {PipeName(), "stay"}, Environment());
      ASSERT_EQ(client.ReadLine(kStepTimeoutMs), "connected");
      ASSERT_EQ(server->ReadLine(kStepTimeoutMs), "client connected");
      if (c.crl == Crl::OutOfDate) MoveTheClock(*server, "year 2045");
      MoveTheClock(*server, fmt::format("advance {}", c.admissions[i].advanceSeconds));
      server->WriteLine("check");
      EXPECT_EQ(server->ReadLine(kStepTimeoutMs), fmt::format(fmt::runtime(c.admissions[i].decision), client.Pid()));
    }
    server.reset();

    const std::vector<std::string> logged = WarningsInTheLog();
    const std::vector<std::string> events = WarningsInTheEventLog();
    EXPECT_EQ(logged.size() - logBefore, c.warnings);
    EXPECT_EQ(events.size() - eventsBefore, c.warnings);
    for (std::size_t i = logBefore; i < logged.size(); ++i) {
      EXPECT_NE(logged[i].find(c.warningCode), std::string::npos) << logged[i];
    }
  }
}

TEST_F(PipeClientAdmissionTest, RefusesAClientThatRunsFromOutsideEveryDrive) {
  signers_.Sign(kServiceImage, Signer::Leaf1);
  std::uint32_t pid = 0;
  const std::string decision = AdmissionOf(std::string(QUILL_PIPE_TEST_CLIENT), ClientEnd::Stays, &pid);
  EXPECT_EQ(decision, fmt::format("refused could not resolve the installed client identity for pipe client {}", pid));
}

TEST_F(PipeClientAdmissionTest, RefusesAnInstanceWithoutAClient) {
  signers_.Sign(kServiceImage, Signer::Leaf1);
  auto server = StartServer({"unconnected"});
  const std::optional<std::string> decision = server->ReadLine(kStepTimeoutMs);
  ASSERT_TRUE(decision.has_value());
  EXPECT_TRUE(decision->starts_with("refused Windows did not provide the pipe client PID; error=")) << *decision;
}

}  // namespace
}  // namespace quill
