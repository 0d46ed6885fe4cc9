#include "updates/update_manager.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/shell.h"
#include "updates/document_readers.h"
#include "updates/document_writers.h"
#include "updates/release_notes.h"
#include "updates/stale_installers.h"
#include "updates/tests/update_manager_fixture.h"

namespace quill::ui_lib::updates {
namespace {

class UpdateManagerTest : public ::testing::Test {
 protected:
  PersistedState saved_state() {
    Result<PersistedState, std::string> read = parse_persisted_state(world.machine.ReadFile(kStateFile));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? read.value() : PersistedState{};
  }
  void write_state(const std::u16string& path, const std::string& text) {
    world.machine.MakeFolder(path.substr(0, path.rfind(u'\\')));
    world.machine.WriteFile(path, text);
  }
  // The next check lies a whole number of minutes, 5 to 30, after now.
  void expect_start_up_delay(std::optional<std::uint64_t> next) {
    ASSERT_TRUE(next);
    const std::uint64_t delay = *next - world.now_ms();
    EXPECT_EQ(delay % 60'000, 0u);
    EXPECT_GE(delay, 300'000u);
    EXPECT_LE(delay, 1'800'000u);
  }

  UpdateMachine world;
};

TEST_F(UpdateManagerTest, CreationWithoutAFileSavesTheDefaultsWithAFirstCheck) {
  const UpdateManager manager = world.create();
  const UpdateStatus status = manager.status();
  EXPECT_EQ(status.phase, UpdatePhase::Idle);
  EXPECT_TRUE(status.automaticChecksEnabled);
  expect_start_up_delay(status.nextAutomaticCheckAt);
  PersistedState expected;
  expected.nextAutomaticCheckAt = status.nextAutomaticCheckAt;
  EXPECT_EQ(saved_state(), expected);
  EXPECT_TRUE(world.events.take().empty());
}

TEST_F(UpdateManagerTest, CreationReadsTheLegacyFileOnlyWhenTheNewOneIsMissing) {
  const std::string legacy = "\xEF\xBB\xBF\xEF\xBB\xBF{\"includeBetaUpdates\":true,\"nextAutomaticCheckAt\":5,"
                             "\"lastNotifiedRelease\":\"1.4.2:stable\",\"availableUpdate\":" + saved_release_json() + "}";
  write_state(kLegacyStateFile, legacy);
  {
    const UpdateStatus status = world.create().status();
    EXPECT_TRUE(status.includeBetaUpdates);
    EXPECT_EQ(status.phase, UpdatePhase::Available);
    EXPECT_EQ(status.nextAutomaticCheckAt, 5u);
    ASSERT_TRUE(status.availableUpdate);
    EXPECT_EQ(saved_state().lastNotifiedRelease, "1.4.2:stable");
    EXPECT_EQ(world.machine.ReadFile(kLegacyStateFile), legacy);  // left in place
  }
  // Both: the new place wins.
  write_state(kStateFile, R"({"includeBetaUpdates":false,"nextAutomaticCheckAt":7})");
  const UpdateStatus status = world.create().status();
  EXPECT_FALSE(status.includeBetaUpdates);
  EXPECT_EQ(status.nextAutomaticCheckAt, 7u);
  EXPECT_EQ(status.phase, UpdatePhase::Idle);
}

TEST_F(UpdateManagerTest, CreationRepairsUnreadableAndStaleStates) {
  for (const std::string text : {"not json", "{\"lastResult\":\"checking\"}", "\xFF\xFE{}", "{} trailing"}) {
    write_state(kStateFile, text);
    const UpdateStatus status = world.create().status();
    EXPECT_TRUE(status.automaticChecksEnabled) << text;
    EXPECT_FALSE(status.includeBetaUpdates);
    EXPECT_EQ(status.lastResult, LastCheckResult::Never);
    expect_start_up_delay(status.nextAutomaticCheckAt);
    EXPECT_EQ(saved_state().nextAutomaticCheckAt, status.nextAutomaticCheckAt);
  }

  write_state(kStateFile, R"({"automaticChecksEnabled":false,"nextAutomaticCheckAt":1767225600000})");
  EXPECT_EQ(world.create().status().nextAutomaticCheckAt, std::nullopt);
  EXPECT_NE(world.machine.ReadFile(kStateFile).find("\"nextAutomaticCheckAt\": null"), std::string::npos);

  write_state(kStateFile, "{\"lastResult\":\"available\",\"availableUpdate\":" + saved_release_json("evil.example") + "}");
  const UpdateStatus discarded = world.create().status();
  EXPECT_EQ(discarded.phase, UpdatePhase::Idle);
  EXPECT_FALSE(discarded.availableUpdate);
  EXPECT_EQ(discarded.lastResult, LastCheckResult::Error);
  EXPECT_EQ(discarded.lastError, kSavedReleaseDiscarded);
  EXPECT_EQ(saved_state().lastError, kSavedReleaseDiscarded);
}

TEST(UpdatePathsTest, UnresolvableKnownFoldersGiveTheBareNames) {
  ScopedVariable appData(u"APPDATA", u"");
  ScopedVariable localAppData(u"LOCALAPPDATA", u"");
  platform::SetEnvironmentVariable(u"APPDATA", std::nullopt);
  platform::SetEnvironmentVariable(u"LOCALAPPDATA", std::nullopt);
  const UpdatePaths paths = resolve_update_paths();
  EXPECT_EQ(paths.stateFile, u"update-state.json");
  EXPECT_EQ(paths.downloadFolder, u"updates");
}

TEST_F(UpdateManagerTest, StatusIsWrittenWithEveryKeyInOrder) {
  write_state(kStateFile, "{\"lastCheckedAt\":1767225600000,\"nextAutomaticCheckAt\":1767226200000,"
                          "\"lastResult\":\"available\",\"availableUpdate\":" + saved_release_json() + "}");
  const UpdateManager manager = world.create();
  EXPECT_EQ(manager.status().to_json(),
            "{\"installedVersion\":\"1.0.4\",\"installedChannel\":\"beta\",\"architecture\":\"x64\","
            "\"automaticChecksEnabled\":true,\"includeBetaUpdates\":false,\"phase\":\"available\","
            "\"lastCheckedAt\":1767225600000,\"nextAutomaticCheckAt\":1767226200000,\"lastResult\":\"available\","
            "\"lastError\":null,\"availableUpdate\":" + saved_release_json() + ",\"error\":null,\"downloadedBytes\":0,"
            "\"totalBytes\":null,\"percentage\":null}");

  const std::tuple<std::uint64_t, std::optional<std::uint64_t>, std::string> progress[] = {
      {0, std::nullopt, "null"}, {10, 0, "null"}, {512, 1024, "50"}, {2048, 1024, "100"}, {1, 3, "33.33333333333333"}};
  for (const auto& [downloaded, total, percentage] : progress) {
    {
      UpdateManager::StateGuard state = manager.lock_state();
      state->downloadedBytes = downloaded;
      state->totalBytes = total;
    }
    EXPECT_THAT(manager.status().to_json(), ::testing::EndsWith(",\"percentage\":" + percentage + "}"));
    world.events.take();
    manager.publish_progress();
    const auto events = world.events.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "update://download-progress");
    EXPECT_EQ(events[0].second, fmt::format("{{\"downloadedBytes\":{},\"totalBytes\":{},\"percentage\":{}}}", downloaded,
                                            total ? std::to_string(*total) : "null", percentage));
  }
  EXPECT_EQ(UpdateAvailablePayload{manager.status().availableUpdate.value()}.to_json(),
            "{\"release\":" + saved_release_json() + "}");
}

TEST_F(UpdateManagerTest, SwitchesSaveAndAnnounceOnce) {
  const UpdateManager manager = world.create();
  world.clock.Advance(std::chrono::hours(2));
  UpdateStatus off = manager.set_automatic_checks(false);
  EXPECT_FALSE(off.automaticChecksEnabled);
  EXPECT_EQ(off.nextAutomaticCheckAt, std::nullopt);
  auto events = world.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], std::make_pair(std::string("update://status"), off.to_json()));
  EXPECT_FALSE(saved_state().automaticChecksEnabled);

  const UpdateStatus on = manager.set_automatic_checks(true);
  expect_start_up_delay(on.nextAutomaticCheckAt);
  EXPECT_EQ(saved_state().nextAutomaticCheckAt, on.nextAutomaticCheckAt);
  EXPECT_EQ(world.events.take().size(), 1u);

  const UpdateStatus beta = manager.set_include_beta_updates(true);
  events = world.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, beta.to_json());
  PersistedState expected = saved_state();
  EXPECT_TRUE(expected.includeBetaUpdates);
  expected.includeBetaUpdates = false;
  PersistedState before;
  before.nextAutomaticCheckAt = on.nextAutomaticCheckAt;
  EXPECT_EQ(expected, before);  // nothing else changed
}

TEST_F(UpdateManagerTest, AFailedSaveLeavesTheOldFileAndTheStateInMemory) {
  const UpdateManager manager = world.create();
  const std::string before = world.machine.ReadFile(kStateFile);
  {
    platform::ScopedFault rename(platform::fault::kFileRename, platform::ERROR_DISK_FULL);
    EXPECT_TRUE(manager.set_include_beta_updates(true).includeBetaUpdates);
  }
  EXPECT_EQ(world.machine.ReadFile(kStateFile), before);
  EXPECT_EQ(world.machine.List(u"C:\\Users\\alice\\AppData\\Roaming\\com.tallowmere.quillmarrow"),
            std::vector<std::string>{"update-state.json"});
  {
    platform::ScopedFault folder(platform::fault::kDirCreate, platform::ERROR_ACCESS_DENIED);
    manager.set_automatic_checks(false);
  }
  EXPECT_EQ(world.machine.ReadFile(kStateFile), before);
  EXPECT_TRUE(manager.status().includeBetaUpdates);
  manager.persist();  // the next save writes it all
  EXPECT_TRUE(saved_state().includeBetaUpdates);
  EXPECT_FALSE(saved_state().automaticChecksEnabled);
}

TEST_F(UpdateManagerTest, InstallPhasesAreTheThreeOfTheDownload) {
  const UpdateManager manager = world.create();
  for (int p = 0; p <= 7; ++p) {
    const auto phase = static_cast<UpdatePhase>(p);
    manager.lock_state()->phase = phase;
    EXPECT_EQ(manager.is_installing(),
              phase == UpdatePhase::Downloading || phase == UpdatePhase::Verifying ||
                  phase == UpdatePhase::AwaitingElevation)
        << update_phase_text(phase);
  }
}

TEST_F(UpdateManagerTest, FailDownloadChangesOnlyTheCurrentOperation) {
  const UpdateManager manager = world.create();
  const OperationId current = new_uuid_v4();
  const auto start_download = [&] {
    UpdateManager::StateGuard state = manager.lock_state();
    state->currentOperation = current;
    state->cancelSignal.emplace();
    state->phase = UpdatePhase::Downloading;
    state->downloadedBytes = 10;
    state->totalBytes = 20;
    return state->cancelSignal->receiver();
  };
  const CancelReceiver receiver = start_download();
  EXPECT_TRUE(manager.is_current_download(current));
  EXPECT_FALSE(manager.is_current_download(new_uuid_v4()));

  const UpdateStatus other = manager.fail_download(new_uuid_v4(), "Disk full.");
  EXPECT_EQ(other.phase, UpdatePhase::Downloading);
  EXPECT_EQ(other.downloadedBytes, 10u);
  EXPECT_EQ(world.events.take().size(), 1u);  // still announced

  const UpdateStatus cancelled = manager.fail_download(current, "Download cancelled.");
  EXPECT_EQ(cancelled.phase, UpdatePhase::Available);
  EXPECT_EQ(cancelled.error, std::nullopt);
  EXPECT_EQ(cancelled.downloadedBytes, 0u);
  EXPECT_EQ(cancelled.totalBytes, std::nullopt);
  EXPECT_EQ(receiver.state(), CancelState::Closed);
  EXPECT_FALSE(manager.is_current_download(current));
  const auto events = world.events.take();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].second, cancelled.to_json());

  start_download();
  const UpdateStatus failed = manager.fail_download(current, "download cancelled.");
  EXPECT_EQ(failed.phase, UpdatePhase::Failed);
  EXPECT_EQ(failed.error, "download cancelled.");
  // Nothing of it is saved.
  EXPECT_EQ(saved_state().lastError, std::nullopt);
}

TEST_F(UpdateManagerTest, StaleInstallersAreClearedAtCreation) {
  const std::vector<std::string> stale = {"Quillmarrow-1.2.3-x64.exe", "Quillmarrow-1.2.3-x64.exe.part",
                                          "Quillmarrow-.exe", "Quillmarrow-1.2.3-x64.partial.exe.part"};
  // Names ignore case on this file system, so each kept name differs in more than case.
  const std::vector<std::string> kept = {"quillmarrow-1.2.3.exe", "Quillmarrow-1.2.4.EXE", "Quillmarrow-1.2.3.msi",
                                         "setup.exe", "Quillmarrow-.ex", "Quillmarrow-1.2.3.exe.partial"};
  world.machine.MakeFolder(kDownloadFolder);
  world.machine.MakeFolder(kLegacyDownloadFolder);
  for (const std::string& name : stale) {
    world.machine.WriteFile(std::u16string(kDownloadFolder) + u"\\" + platform::Utf8ToUtf16(name), "x");
    world.machine.WriteFile(std::u16string(kLegacyDownloadFolder) + u"\\" + platform::Utf8ToUtf16(name), "x");
  }
  for (const std::string& name : kept) {
    world.machine.WriteFile(std::u16string(kDownloadFolder) + u"\\" + platform::Utf8ToUtf16(name), "x");
  }
  world.create();
  std::vector<std::string> expected = kept;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(world.machine.List(kDownloadFolder), expected);
  // The legacy folder held only stale installers and is gone.
  EXPECT_FALSE(world.machine.Exists(kLegacyDownloadFolder));
}

TEST_F(UpdateManagerTest, ReleaseNotesOpenOnlyForAValidAvailableRelease) {
  {
    const UpdateManager none = world.create();
    EXPECT_EQ(none.open_release_notes(), kNoUpdateAvailable);
  }
  write_state(kStateFile, "{\"availableUpdate\":" + saved_release_json() + "}");
  const UpdateManager manager = world.create();
  EXPECT_EQ(manager.open_release_notes(), std::nullopt);
  std::vector<platform::ShellRecord> records = platform::ReadShellRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].operation, "open");
  EXPECT_EQ(records[0].target, "https://www.quillmarrow.test/notes/1.4.2");

  // A release that no longer passes opens nothing.
  manager.lock_state()->persisted.availableUpdate->releaseNotesUrl = "https://evil.example/notes";
  EXPECT_EQ(manager.open_release_notes(), "Release 1.4.2 has an untrusted release-notes URL.");
  EXPECT_EQ(platform::ReadShellRecords().size(), 1u);
}

TEST(ReleaseNotesUrl, WithoutADesktopTheShellsErrorIsNamed) {
  const char* root = std::getenv("QUILL_ROOT");
  const std::optional<std::string> saved = root ? std::optional<std::string>(root) : std::nullopt;
  unsetenv("QUILL_ROOT");
  EXPECT_EQ(open_release_notes_url("https://www.quillmarrow.test/notes"),
            "Release notes could not be opened (Windows error The request is not supported. (os error 50)).");
  if (saved) setenv("QUILL_ROOT", saved->c_str(), 1);
}

TEST_F(UpdateManagerTest, SelectDownloadTakesThisBuildsInstaller) {
  const UpdateManager manager = world.create();
  Result<PersistedState, std::string> read = parse_persisted_state("{\"availableUpdate\":" + saved_release_json() + "}");
  ASSERT_TRUE(read.ok());
  UpdateRelease release = *read.value().availableUpdate;
  Result<WebUrl, std::string> selected = manager.select_download(release);
  ASSERT_TRUE(selected.ok()) << selected.error();
  EXPECT_EQ(selected.value().path.back(), "Quillmarrow-1.4.2-x64.exe");
  release.downloads.x64 = "https://downloads.quillmarrow.test/Quillmarrow-1.4.2.msi";
  EXPECT_EQ(manager.select_download(release).error(), "Release 1.4.2 has an untrusted installer URL.");
  release.isBeta = true;  // its own channel is what it is checked against
  release.downloads.x64 = "https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe";
  EXPECT_TRUE(manager.select_download(release).ok());
}

}  // namespace
}  // namespace quill::ui_lib::updates
