#include "upload/report_upload.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "package_fixture.h"
#include "platform/test_child_process.h"

namespace quill::report::upload {
namespace {

constexpr std::string_view kHost = "reports.tallowmere.example";
constexpr std::u16string_view kZip = u"C:\\Temp\\report.zip";
constexpr platform::HttpTimeouts kShort{2000, 2000, 700, 700};

std::string Script() {
  const char* source = std::getenv("QUILL_SOURCE_DIR");
  return std::string(source != nullptr ? source : ".") + "/quillmarrow-report/tests/https_report_peer.py";
}

// A report server started by the test and ended by its pid when dropped.
class Peer {
 public:
  Peer(const std::string& folder, const std::string& mode, const std::string& value)
      : process_("/usr/bin/python3", {Script(), "serve", folder + "/cert.pem", folder + "/key.pem", mode, value}) {
    const std::optional<std::string> line = process_.ReadLine(10000);
    if (line && line->starts_with("port ")) port_ = std::atoi(line->c_str() + 5);
  }
  int Port() const { return port_; }
  std::string Address() const { return fmt::format("https://{}:{}/v1/reports", kHost, port_); }
  // The next line it printed, or nothing within `ms`.
  std::optional<std::string> Next(std::uint32_t ms = 5000) { return process_.ReadLine(ms); }
  // The next request record it printed.
  nlohmann::json NextRequest() {
    for (std::optional<std::string> line = Next(); line; line = Next()) {
      if (line->starts_with("request ")) return nlohmann::json::parse(line->substr(8));
    }
    return nlohmann::json();
  }

 private:
  platform::TestChildProcess process_;
  int port_ = 0;
};

class UploadTest : public package::PackageTest {
 protected:
  UploadTest() {
    saved_root_ = platform::GetEnvironmentVariable(u"SystemRoot");
    platform::SetEnvironmentVariable(u"SystemRoot", u"C:\\Windows");
    folder_ = machine_.RootHostPath() + "/peer";
    std::filesystem::create_directories(folder_);
    platform::TestChildProcess make("/usr/bin/python3", {Script(), "make-cert", folder_, std::string(kHost)});
    EXPECT_EQ(make.WaitForExitUnreaped(30000), 0);
    machine_.MakeFolder(u"C:\\Windows\\System32\\drivers\\etc");
    machine_.MakeFolder(u"C:\\Windows\\System32\\config");
    machine_.WriteFile(u"C:\\Windows\\System32\\drivers\\etc\\hosts",
                       fmt::format("# the report host\n127.0.0.1  {}\n10.0.0.1 outside.example\n", kHost));
    machine_.MakeFolder(u"C:\\Temp");
    machine_.WriteFile(kZip, package_);
  }
  ~UploadTest() override { platform::SetEnvironmentVariable(u"SystemRoot", saved_root_); }

  void TrustPeer() {
    machine_.WriteFile(u"C:\\Windows\\System32\\config\\https-roots.pem", ReadHost(folder_ + "/cert.pem"));
  }
  static std::string ReadHost(const std::string& path) {
    std::string text;
    FILE* file = std::fopen(path.c_str(), "rb");
    for (int c; file != nullptr && (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
    if (file != nullptr) std::fclose(file);
    return text;
  }
  UploadResult Upload(const Peer& peer, std::uint64_t size = 0, platform::HttpTimeouts timeouts = kShort) {
    return upload_report_to(peer.Address(), timeouts, kZip, kReportId, size == 0 ? package_.size() : size);
  }
  static std::string MessageOf(const UploadResult& result) {
    const auto* message = std::get_if<std::string>(&result);
    return message != nullptr ? *message : "(an outcome)";
  }

  static constexpr const char* kReportId = "0f8fad5b-d9cb-469f-a165-70867728950e";
  const std::string package_ = std::string(200'000, 'Z') + "end";
  std::string folder_;

 private:
  std::optional<std::u16string> saved_root_;
};

TEST_F(UploadTest, StatusBecomesAnOutcomeOrItsSentenceAndThePeerGetsTheWholeRequest) {
  TrustPeer();
  const std::pair<const char*, UploadResult> cases[] = {
      {"201", UploadOutcome::created},
      {"200", UploadOutcome::already_received},
      {"413", std::string("The report is too large to upload.")},
      {"429", std::string("Too many reports were submitted recently. Please try again in a minute.")},
      {"500", std::string("The report could not be uploaded. Please try again or save the ZIP locally.")},
      {"202", std::string("The report could not be uploaded. Please try again or save the ZIP locally.")},
  };
  for (const auto& [status, expected] : cases) {
    Peer peer(folder_, "--status", status);
    EXPECT_EQ(Upload(peer), expected) << status;
    const nlohmann::json request = peer.NextRequest();
    ASSERT_TRUE(request.is_object()) << status;
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/v1/reports");
    EXPECT_EQ(request["length"], package_.size());
    EXPECT_EQ(request["sha256"], package::Sha256(package_));
    const nlohmann::json& headers = request["headers"];
    EXPECT_EQ(headers["content-type"], "application/zip");
    EXPECT_EQ(headers["x-quillmarrow-report-schema"], "1");
    EXPECT_EQ(headers["x-quillmarrow-report-id"], kReportId);
    EXPECT_EQ(headers["x-quillmarrow-version"], "1.0.4.0");
    EXPECT_EQ(headers["user-agent"], "Quillmarrow Problem Reporter/1");
    EXPECT_EQ(headers["content-length"], std::to_string(package_.size()));
  }
}

TEST_F(UploadTest, RedirectIsNotFollowed) {
  TrustPeer();
  Peer target(folder_, "--status", "201");
  Peer redirecting(folder_, "--redirect", target.Address());
  EXPECT_EQ(MessageOf(Upload(redirecting)),
            "The report could not be uploaded. Please try again or save the ZIP locally.");
  EXPECT_TRUE(redirecting.NextRequest().is_object());
  EXPECT_EQ(target.Next(1000), std::nullopt);
}

TEST_F(UploadTest, SizesOutsideTheLimitMakeNoConnection) {
  TrustPeer();
  Peer peer(folder_, "--status", "201");
  EXPECT_EQ(MessageOf(upload_report_to(peer.Address(), kShort, kZip, kReportId, 0)),
            "The report package has an invalid size.");
  EXPECT_EQ(MessageOf(upload_report_to(peer.Address(), kShort, kZip, kReportId, 52'428'801)),
            "The report package has an invalid size.");
  EXPECT_EQ(peer.Next(500), std::nullopt);
}

TEST_F(UploadTest, UntrustedCertificateSendsNothing) {
  Peer peer(folder_, "--status", "201");
  EXPECT_EQ(MessageOf(Upload(peer)), "Quillmarrow could not start the report upload.");
  EXPECT_EQ(peer.Next(), "accepted");
  EXPECT_EQ(peer.Next(500), std::nullopt);
}

TEST_F(UploadTest, PeerThatNeverAnswersEndsAtTheReceiveTimeout) {
  TrustPeer();
  Peer peer(folder_, "--silent", "");
  EXPECT_EQ(MessageOf(Upload(peer)), "Quillmarrow did not receive a response from the report server.");
}

// The product's own 60 s receive limit, once in real time.
TEST_F(UploadTest, TheProductsSixtySecondReceiveLimitHoldsInRealTime) {
  TrustPeer();
  Peer peer(folder_, "--silent", "");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(MessageOf(Upload(peer, 0, kUploadTimeouts)), "Quillmarrow did not receive a response from the report server.");
  const auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_GE(waited, std::chrono::seconds(59));
  EXPECT_LT(waited, std::chrono::seconds(120));
}

TEST_F(UploadTest, PeerThatStopsReadingEndsAtTheSendTimeout) {
  TrustPeer();
  machine_.WriteFile(kZip, std::string(48u << 20, 'S'));
  Peer peer(folder_, "--stall", "");
  EXPECT_EQ(MessageOf(upload_report_to(peer.Address(), kShort, kZip, kReportId, 48u << 20)),
            "The report upload was interrupted.");
}

TEST_F(UploadTest, AddressAndPackageChecksComeFirst) {
  TrustPeer();
  Peer peer(folder_, "--status", "201");
  const std::pair<std::string, const char*> cases[] = {
      {"not a url", "The report upload address is invalid."},
      {fmt::format("http://{}:{}/v1/reports", kHost, peer.Port()), "The report upload address must use HTTPS."},
      {fmt::format("https://user:pw@{}:{}/v1/reports", kHost, peer.Port()), "The report upload address is invalid."},
      {"https:///v1/reports", "The report upload address is invalid."},
      {"https://outside.example/v1/reports", "Quillmarrow could not start the report upload."},
  };
  for (const auto& [address, message] : cases) {
    EXPECT_EQ(MessageOf(upload_report_to(address, kShort, kZip, kReportId, 10)), message) << address;
  }
  EXPECT_EQ(MessageOf(upload_report_to(peer.Address(), kShort, u"C:\\Temp\\gone.zip", kReportId, 10)),
            "The report package could not be opened for upload.");
  EXPECT_EQ(peer.Next(500), std::nullopt);
}

TEST_F(UploadTest, QueryOfTheAddressJoinsTheObjectName) {
  TrustPeer();
  Peer peer(folder_, "--status", "201");
  EXPECT_EQ(upload_report_to(peer.Address() + "?tenant=a", kShort, kZip, kReportId, package_.size()),
            UploadResult(UploadOutcome::created));
  EXPECT_EQ(peer.NextRequest()["path"], "/v1/reports?tenant=a");
}

TEST(UploadWorker, PostsOneCompletionAndAGoneWindowDropsIt) {
  int posts = 0;
  UploadJob job{u"C:\\nowhere.zip", "id", 0, [&](std::unique_ptr<UploadCompletion> completion) {
                  ++posts;
                  EXPECT_EQ(completion->report_id, "id");
                  EXPECT_EQ(completion->result, UploadResult(std::string("The report package has an invalid size.")));
                  return false;
                }};
  run_upload_worker(std::move(job));
  EXPECT_EQ(posts, 1);
}

}  // namespace
}  // namespace quill::report::upload
