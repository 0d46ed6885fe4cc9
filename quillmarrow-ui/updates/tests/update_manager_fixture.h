// A throw-away machine with the user's folders, a manual clock and an event
// recorder, and the update manager over them.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "lib/tests/shell_fixture.h"
#include "platform/clock.h"
#include "platform/manual_clock.h"
#include "updates/update_manager.h"

namespace quill::ui_lib::updates {

inline constexpr char16_t kStateFile[] =
    u"C:\\Users\\alice\\AppData\\Roaming\\com.tallowmere.quillmarrow\\update-state.json";
inline constexpr char16_t kLegacyStateFile[] =
    u"C:\\Users\\alice\\AppData\\Roaming\\mere.tallow.quillmarrow\\update-state.json";
inline constexpr char16_t kDownloadFolder[] = u"C:\\Users\\alice\\AppData\\Local\\com.tallowmere.quillmarrow\\updates";
inline constexpr char16_t kLegacyDownloadFolder[] =
    u"C:\\Users\\alice\\AppData\\Local\\mere.tallow.quillmarrow\\updates";

inline std::string saved_release_json(const std::string& installerHost = "downloads.quillmarrow.test") {
  return R"({"version":"1.4.2","isBeta":false,"releaseDate":"2026-03-01","shortDescription":"Faster start.",)"
         R"("releaseNotesUrl":"https://www.quillmarrow.test/notes/1.4.2","downloads":{"x64":"https://)" +
         installerHost + R"(/Quillmarrow-1.4.2-x64.exe","arm64":"https://)" + installerHost +
         R"(/Quillmarrow-1.4.2-arm64.exe"}})";
}

class RecordedEvents {
 public:
  void add(const std::string& event, const std::string& payload) {
    std::lock_guard lock(mutex_);
    events_.emplace_back(event, payload);
    times_.push_back(std::chrono::steady_clock::now());
  }
  std::vector<std::pair<std::string, std::string>> take() {
    std::lock_guard lock(mutex_);
    times_.clear();
    return std::exchange(events_, {});
  }
  // When each event since the last take came.
  std::vector<std::chrono::steady_clock::time_point> take_times() {
    std::lock_guard lock(mutex_);
    return std::exchange(times_, {});
  }
  std::vector<std::pair<std::string, std::string>> peek() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> events_;
  std::vector<std::chrono::steady_clock::time_point> times_;
};

class UpdateMachine {
 public:
  UpdateMachine() : root_(machine), clockOverride_(clock), appData_(u"APPDATA", kRoaming), localAppData_(u"LOCALAPPDATA", kLocal) {
    machine.MakeFolder(kRoaming);
    machine.MakeFolder(kLocal);
  }

  UpdateManager create() {
    Result<UpdateManager, std::string> made =
        UpdateManager::create(
            {"1.0.4", [this](const std::string& e, const std::string& p) { events.add(e, p); }, timings, imagePath});
    if (!made.ok()) throw std::runtime_error(made.error());
    return made.value();
  }

  std::uint64_t now_ms() const {
    return static_cast<std::uint64_t>(clock.SystemTimeAsFileTime() - platform::kFileTimeUnixEpoch) / 10'000;
  }

  platform::TestMachine machine;
  platform::ManualClock clock;
  RecordedEvents events;
  UpdateTimings timings;
  std::u16string imagePath = u"C:\\Program Files\\Quillmarrow\\ui\\quillui.exe";

 private:
  quill::testing::MachineRootScope root_;
  platform::ScopedClockOverride clockOverride_;
  ScopedVariable appData_;
  ScopedVariable localAppData_;
};

}  // namespace quill::ui_lib::updates
