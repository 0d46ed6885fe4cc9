#include "browserhost/host_log.h"

#include <fmt/format.h>

#include <chrono>

#include "platform/clock.h"
#include "platform/known_folders.h"

namespace quill::browserhost {
namespace {

std::string_view LevelWord(HostLogLevel level) {
  switch (level) {
    case HostLogLevel::Debug: return "debug";
    case HostLogLevel::Info: return "info";
    case HostLogLevel::Warning: return "warning";
    case HostLogLevel::Error: return "error";
  }
  return "info";
}

// The stream is in text mode: every line feed reaches the file as CR LF.
std::string TextModeLine(std::string_view line) {
  std::string out;
  out.reserve(line.size() + 2);
  for (char c : line) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace

std::u16string GetHostLogDirectory() {
  std::u16string folder;
  if (platform::GetLocalAppDataFolder(folder) != platform::S_OK || folder.empty()) return {};
  if (folder.back() != u'\\') folder += u'\\';
  return folder + u"Tallowmere\\Quillmarrow\\logs";
}

std::string FormatLogTimestamp() {
  const auto& clock = platform::ClockSource::Current();
  const std::int64_t fileTime = clock.SystemTimeAsFileTime();
  const std::int64_t ticks = fileTime - platform::kFileTimeUnixEpoch;  // 100 ns since 1970
  const std::int64_t localSeconds = ticks / 10'000'000 + clock.LocalOffsetSeconds(fileTime);
  const std::chrono::sys_seconds instant{std::chrono::seconds(localSeconds)};
  const auto day = std::chrono::floor<std::chrono::days>(instant);
  const std::chrono::year_month_day date{day};
  const std::chrono::hh_mm_ss time{instant - day};
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count(), (ticks / 10'000) % 1000);
}

void HostLog::Open() {
  const std::u16string folder = GetHostLogDirectory();
  if (folder.empty()) return;
  logPath_ = folder + u"\\quillbrowserhost.log";
  if (platform::CreateFolderTree(folder) != platform::ERROR_SUCCESS) return;
  if (platform::OpenFileForWriting(logPath_, platform::CreateDisposition::AppendAlways, file_) != platform::ERROR_SUCCESS) return;
  minLevel_ = HostLogLevel::Info;
}

void HostLog::Write(HostLogLevel level, std::string_view text) {
  if (!IsOpen() || level < minLevel_) return;
  const std::string line = fmt::format("{} [{}] {}\n", FormatLogTimestamp(), LevelWord(level), text);
  file_.Write(TextModeLine(line));
}

}  // namespace quill::browserhost
