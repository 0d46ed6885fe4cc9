#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <future>
#include <thread>

#include "platform/files.h"
#include "platform/hex.h"
#include "platform/shell.h"
#include "updates/document_readers.h"
#include "updates/tests/update_peer_fixture.h"

namespace quill::ui_lib::updates {
namespace {

using ::testing::IsEmpty;

constexpr char kInstallerPath[] = "/Quillmarrow-1.4.2-x64.exe";
constexpr char kSignaturePath[] = "/Quillmarrow-1.4.2-x64.exe.p7s";
constexpr char16_t kInstallerFile[] =
    u"C:\\Users\\alice\\AppData\\Local\\com.tallowmere.quillmarrow\\updates\\Quillmarrow-1.4.2-x64.exe";

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
  return platform::BytesToHex(std::span<const std::uint8_t>(digest, sizeof digest));
}

class InstallerDownloadTest : public ::testing::Test {
 protected:
  InstallerDownloadTest() {
    installer_ = world.folder() + "/served.exe";
    std::filesystem::copy_file(fixture_file("installer-1.4.2.0.exe"), installer_);
    world.signers().SignHostFile(installer_, platform::Signer::Leaf1);
    bytes_ = read_host_file(installer_);
  }

  // A manager that offers 1.4.2, as after a check.
  UpdateManager offering() {
    const UpdateManager manager = world.create();
    {
      const UpdateManager::StateGuard state = manager.lock_state();
      state->persisted.availableUpdate = *parse_update_feed(feed_json(release_json("1.4.2", false))).value().latestStable;
      state->phase = UpdatePhase::Available;
    }
    world.events.take();
    return manager;
  }
  nlohmann::json script(const nlohmann::json& installer) {
    return {{kInstallerPath, installer}, {kSignaturePath, {{"file", installer_ + ".p7s"}}}};
  }
  nlohmann::json served() { return {{"file", installer_}}; }
  std::vector<std::string> download_folder() {
    std::vector<std::string> names;
    std::vector<platform::FolderEntry> entries;
    platform::ListFolder(kDownloadFolder, entries);
    for (const platform::FolderEntry& entry : entries) names.push_back(platform::Utf16ToUtf8(entry.name));
    return names;
  }

  UpdatePeerWorld world;
  std::string installer_;
  std::string bytes_;
};

TEST_F(InstallerDownloadTest, AVerifiedInstallerStartsWithTheServedBytesAndStays) {
  const auto peer = world.start_peer(script(served()));
  const UpdateManager manager = offering();
  const UpdateStatus status = manager.download_and_install();
  EXPECT_EQ(status.phase, UpdatePhase::AwaitingElevation) << status.error.value_or("");
  EXPECT_FALSE(status.error);
  EXPECT_TRUE(manager.installer_started());
  EXPECT_FALSE(manager.lock_state()->currentOperation);
  const std::vector<platform::ShellRecord> records = platform::ReadShellRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].target, platform::Utf16ToUtf8(kInstallerFile));
  EXPECT_EQ(records[0].show, platform::SW_SHOW);
  EXPECT_EQ(records[0].sha256, sha256_hex(bytes_));
  EXPECT_EQ(world.machine.ReadFile(kInstallerFile), bytes_);
  EXPECT_THAT(download_folder(), ::testing::UnorderedElementsAre("Quillmarrow-1.4.2-x64.exe", "Quillmarrow-1.4.2-x64.exe.p7s"));
  const nlohmann::json request = peer->next_request();
  EXPECT_EQ(request["path"], kInstallerPath);
  EXPECT_EQ(request["headers"]["accept"], "application/octet-stream");
  EXPECT_EQ(peer->next_request()["path"], kSignaturePath);

  // Another installation asked for while one waits for elevation changes nothing.
  EXPECT_EQ(manager.download_and_install().phase, UpdatePhase::AwaitingElevation);
  EXPECT_EQ(platform::ReadShellRecords().size(), 1u);
}

TEST_F(InstallerDownloadTest, EveryTransferFailureBecomesItsSentenceAndLeavesNoFile) {
  const std::size_t n = bytes_.size();
  const std::pair<nlohmann::json, std::string> cases[] = {
      {{{"status", 302}, {"headers", {{"Location", "/elsewhere.exe"}}}, {"body", ""}}, "The installer server returned HTTP 302."},
      {{{"status", 404}, {"body", "gone"}}, "The installer server returned HTTP 404."},
      {{{"declare", 0}, {"body", ""}}, "The installer size was invalid."},
      {{{"declare", 536'870'913}, {"body", ""}}, "The installer size was invalid."},
      {{{"declare", n - 10}, {"file", installer_}}, "The installer exceeded its expected size."},
      {{{"declare", n + 10}, {"file", installer_}}, "The installer download was incomplete."},
      {{{"declare", nullptr}, {"body", ""}}, "The installer download was incomplete."},
      {{{"file", installer_}, {"head_delay", 2.2}}, "The installer server did not respond in time."},
      {{{"file", installer_}, {"piece", 4096}, {"pause", 2.2}, {"pause_after", 2}}, "The installer download stopped responding."},
      {{{"chunked", true}, {"file", installer_}, {"close_after", 5000}},
       "The installer download was interrupted: The connection with the server was terminated abnormally"},
  };
  for (const auto& [answer, expected] : cases) {
    const auto peer = world.start_peer(script(answer));
    const UpdateManager manager = offering();
    const UpdateStatus status = manager.download_and_install();
    EXPECT_EQ(status.phase, UpdatePhase::Failed) << expected;
    EXPECT_EQ(status.error, expected);
    EXPECT_EQ(status.downloadedBytes, 0u);
    EXPECT_THAT(download_folder(), IsEmpty()) << expected;
    EXPECT_THAT(platform::ReadShellRecords(), IsEmpty());
    EXPECT_EQ(peer->next_request()["path"], kInstallerPath);
    EXPECT_TRUE(peer->next_request(300).is_null()) << "a redirect or a failure fetches nothing more";
  }

  // A verified refusal deletes the downloaded files.
  world.signers().SignHostFile(installer_, platform::Signer::OtherOrganization);
  const auto peer = world.start_peer(script(served()));
  const UpdateStatus refused = offering().download_and_install();
  EXPECT_EQ(refused.error, "The installer was signed by a different publisher.");
  EXPECT_THAT(download_folder(), IsEmpty());
}

TEST_F(InstallerDownloadTest, RefusedStartsPublishNothing) {
  const UpdateManager manager = world.create();
  const UpdateStatus none = manager.download_and_install();
  EXPECT_EQ(none.phase, UpdatePhase::Failed);
  EXPECT_EQ(none.error, "No update is available to download.");
  EXPECT_THAT(world.events.take(), IsEmpty());
}

TEST_F(InstallerDownloadTest, ProgressStartsAtZeroAndIsSpacedByAQuarterSecond) {
  // Without a declared size; 16 pieces 60 ms apart.
  const auto peer = world.start_peer(script({{"file", installer_}, {"declare", nullptr},
                                             {"piece", (bytes_.size() + 15) / 16}, {"pause", 0.06}}));
  const UpdateManager manager = offering();
  EXPECT_EQ(manager.download_and_install().phase, UpdatePhase::AwaitingElevation);
  const auto events = world.events.peek();
  const auto times = world.events.take_times();
  world.events.take();
  std::vector<nlohmann::json> progress;
  std::vector<std::chrono::steady_clock::time_point> progressTimes;
  for (std::size_t i = 0; i < events.size(); ++i) {
    if (events[i].first != "update://download-progress") continue;
    progress.push_back(nlohmann::json::parse(events[i].second));
    progressTimes.push_back(times[i]);
  }
  ASSERT_GE(progress.size(), 3u);
  EXPECT_EQ(progress.front()["downloadedBytes"], 0);
  EXPECT_EQ(progress.front()["totalBytes"], nullptr);
  EXPECT_EQ(progress.back()["downloadedBytes"], bytes_.size());
  // The first comes when the response is accepted; the later ones at least 250 ms apart.
  for (std::size_t i = 2; i < progressTimes.size(); ++i) {
    EXPECT_GE(progressTimes[i] - progressTimes[i - 1], std::chrono::milliseconds(245)) << i;
  }
  EXPECT_LE(progress.size(), 2u + 16u * 60u / 250u + 1u);
}

TEST_F(InstallerDownloadTest, ACancelDuringTheHeadOrTheBodyLeavesTheReleaseOfferedAndNoFile) {
  const nlohmann::json slowHead = {{"file", installer_}, {"head_delay", 1.2}};
  const nlohmann::json slowBody = {{"file", installer_}, {"piece", 2048}, {"pause", 0.3}};
  for (const nlohmann::json& answer : {slowHead, slowBody}) {
    world.timings.headWaitMs = 5000;
    const auto peer = world.start_peer(script(answer));
    const UpdateManager manager = offering();
    std::future<UpdateStatus> attempt = std::async(std::launch::async, [&] { return manager.download_and_install(); });
    const bool body = answer.contains("pause");
    for (int i = 0; i < 500; ++i) {
      const UpdateStatus now = manager.status();
      if (now.phase == UpdatePhase::Downloading && (!body || now.downloadedBytes > 0)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!body) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const UpdateStatus cancelled = manager.cancel_download();
    EXPECT_EQ(cancelled.phase, UpdatePhase::Available);
    EXPECT_FALSE(cancelled.error);
    EXPECT_EQ(cancelled.downloadedBytes, 0u);
    EXPECT_FALSE(cancelled.totalBytes);
    EXPECT_FALSE(cancelled.percentage);
    const UpdateStatus ended = attempt.get();
    EXPECT_EQ(ended.phase, UpdatePhase::Available);
    EXPECT_FALSE(ended.error);
    EXPECT_THAT(download_folder(), IsEmpty()) << answer.dump().substr(0, 80);
    EXPECT_THAT(platform::ReadShellRecords(), IsEmpty());
    // Nothing more to cancel.
    EXPECT_EQ(manager.cancel_download().phase, UpdatePhase::Available);
  }
}

TEST_F(InstallerDownloadTest, ADownloadRightAfterACancelCompletesAndStarts) {
  // The first request dribbles, the second is served at once.
  const auto peer = world.start_peer(
      {{kInstallerPath, {{{"file", installer_}, {"piece", 1024}, {"pause", 0.2}}, served()}},
       {kSignaturePath, {{"file", installer_ + ".p7s"}}}});
  const UpdateManager manager = offering();
  std::future<UpdateStatus> first = std::async(std::launch::async, [&] { return manager.download_and_install(); });
  while (manager.status().downloadedBytes == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  manager.cancel_download();
  const UpdateStatus second = manager.download_and_install();
  EXPECT_EQ(second.phase, UpdatePhase::AwaitingElevation) << second.error.value_or("");
  EXPECT_FALSE(first.get().error) << "the cancelled attempt records nothing";
  ASSERT_EQ(platform::ReadShellRecords().size(), 1u);
  EXPECT_EQ(platform::ReadShellRecords()[0].sha256, sha256_hex(bytes_));
  EXPECT_THAT(download_folder(), ::testing::UnorderedElementsAre("Quillmarrow-1.4.2-x64.exe", "Quillmarrow-1.4.2-x64.exe.p7s"));
}

TEST_F(InstallerDownloadTest, ChecksAreRefusedWhileDownloading) {
  const auto peer = world.start_peer(script({{"file", installer_}, {"piece", 2048}, {"pause", 0.2}}));
  const UpdateManager manager = offering();
  std::future<UpdateStatus> attempt = std::async(std::launch::async, [&] { return manager.download_and_install(); });
  while (manager.status().phase != UpdatePhase::Downloading) std::this_thread::yield();
  EXPECT_EQ(manager.check(true).phase, UpdatePhase::Downloading);
  EXPECT_EQ(manager.is_installing(), true);
  manager.cancel_download();
  attempt.get();
  for (nlohmann::json request = peer->next_request(300); !request.is_null(); request = peer->next_request(300)) {
    EXPECT_NE(request["path"], "/latest");
  }
}

}  // namespace
}  // namespace quill::ui_lib::updates
