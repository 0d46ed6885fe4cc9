#include "logging/file_log.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "platform/known_folders.h"
#include "platform/status.h"
#include "platform/text.h"
#include "ui_settings/ui_settings_store.h"

namespace quill::ui_lib::logging {

namespace {

constexpr char16_t kFileName[] = u"quillui.log";
constexpr char16_t kRotatedPrefix[] = u"quillui_";

const char* level_name(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return "TRACE";
    case spdlog::level::debug:
      return "DEBUG";
    case spdlog::level::info:
      return "INFO";
    case spdlog::level::warn:
      return "WARN";
    default:
      return "ERROR";
  }
}

std::u16string default_folder() {
  std::u16string local;
  if (platform::GetLocalAppDataFolder(local) != platform::S_OK) {
    throw std::runtime_error("the local application-data folder is unknown");
  }
  return local + u"\\" + kAppFolderName + u"\\logs";
}

struct UtcTime {
  int year;
  unsigned month, day, hour, minute, second;
};

// The civil UTC date and time of a time point (days from the epoch to a
// proleptic Gregorian date, without the C library's time zone).
UtcTime utc(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  const auto days = std::chrono::floor<std::chrono::days>(seconds);
  const std::chrono::year_month_day date{days};
  const std::chrono::hh_mm_ss clock{seconds - days};
  return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
          static_cast<unsigned>(clock.hours().count()), static_cast<unsigned>(clock.minutes().count()),
          static_cast<unsigned>(clock.seconds().count())};
}

}  // namespace

std::string system_error_text(platform::Win32Error error) {
  return fmt::format("{} (os error {})",
                     platform::Utf16ToUtf8(platform::SystemMessageText(platform::HresultFromWin32(error))), error);
}

spdlog::level::level_enum level_for_target(const std::string& target) {
  if (target == "qt" || target.starts_with("qt.") || target == "js") return spdlog::level::warn;
  return spdlog::level::info;
}

std::string format_record(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                          std::string_view target, std::string_view message) {
  const UtcTime t = utc(time);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", t.year, t.month, t.day, t.hour, t.minute,
                     t.second, level_name(level), target, message);
}

std::string rotated_file_name(std::chrono::system_clock::time_point time) {
  const UtcTime t = utc(time);
  return fmt::format("quillui_{:04}-{:02}-{:02}_{:02}-{:02}-{:02}.log", t.year, t.month, t.day, t.hour, t.minute,
                     t.second);
}

RotatingFileSink::RotatingFileSink(std::u16string folder, std::uint64_t maxSize)
    : folder_(std::move(folder)), path_(folder_ + u"\\" + kFileName), maxSize_(maxSize) {
  if (platform::Win32Error made = platform::CreateFolderTree(folder_); made != platform::ERROR_SUCCESS) {
    throw std::runtime_error("cannot create the log folder: " + system_error_text(made));
  }
  platform::Win32Error opened = platform::OpenFileForWriting(path_, platform::CreateDisposition::AppendAlways, file_);
  if (opened != platform::ERROR_SUCCESS) throw std::runtime_error("cannot open the log file: " + system_error_text(opened));
  platform::FileAttributeData data;
  const bool known = platform::QueryFileAttributeData(path_, platform::LinkFollowing::Follow, data) ==
                     platform::ERROR_SUCCESS;
  size_ = known && data.type == platform::FileType::Regular ? data.size : 0;
}

void RotatingFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  const std::string line = format_record(msg.time, msg.level, std::string_view(msg.logger_name.data(), msg.logger_name.size()),
                                         std::string_view(msg.payload.data(), msg.payload.size()));
  if (size_ > 0 && size_ + line.size() > maxSize_) rotate(msg.time);
  if (!file_.IsOpen()) return;
  if (platform::Win32Error written = file_.Write(line); written != platform::ERROR_SUCCESS) {
    throw spdlog::spdlog_ex("cannot write the log file: " + system_error_text(written));
  }
  size_ += line.size();
}

void RotatingFileSink::rotate(std::chrono::system_clock::time_point now) {
  file_.Close();
  remove_oldest_rotated();
  const std::u16string aside = folder_ + u"\\" + platform::Utf8ToUtf16(rotated_file_name(now));
  platform::ReplaceFileByRename(path_, aside);
  size_ = 0;
  if (platform::Win32Error opened = platform::OpenFileForWriting(path_, platform::CreateDisposition::AppendAlways, file_);
      opened != platform::ERROR_SUCCESS) {
    throw spdlog::spdlog_ex("cannot reopen the log file: " + system_error_text(opened));
  }
}

// Leaves room for the file about to be renamed aside.
void RotatingFileSink::remove_oldest_rotated() {
  std::vector<platform::FolderEntry> entries;
  if (platform::ListFolder(folder_, entries) != platform::ERROR_SUCCESS) return;
  std::vector<std::u16string> rotated;
  for (const platform::FolderEntry& entry : entries) {
    if (entry.type == platform::FileType::Regular && entry.name.starts_with(kRotatedPrefix) &&
        entry.name.ends_with(u".log")) {
      rotated.push_back(entry.name);
    }
  }
  // The time stamp in the name orders the files by age.
  std::sort(rotated.begin(), rotated.end());
  while (rotated.size() >= kKeptRotatedFiles) {
    platform::RemoveFile(folder_ + u"\\" + rotated.front());
    rotated.erase(rotated.begin());
  }
}

void init_file_log(std::optional<std::u16string> folder) {
  auto sink = std::make_shared<RotatingFileSink>(folder ? *folder : default_folder());
  auto root = std::make_shared<spdlog::logger>(kLibTarget, sink);
  root->set_level(spdlog::level::info);
  root->flush_on(spdlog::level::info);
  spdlog::drop_all();
  spdlog::set_default_logger(root);
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  if (std::shared_ptr<spdlog::logger> existing = spdlog::get(target)) return existing;
  std::shared_ptr<spdlog::logger> root = spdlog::default_logger();
  if (!root) return std::make_shared<spdlog::logger>(target);  // no log at all: records go nowhere
  const auto& sinks = root->sinks();
  auto created = std::make_shared<spdlog::logger>(target, sinks.begin(), sinks.end());
  created->set_level(level_for_target(target));
  created->flush_on(spdlog::level::info);
  try {
    spdlog::register_logger(created);
  } catch (const spdlog::spdlog_ex&) {
    // Another thread registered it first.
    if (std::shared_ptr<spdlog::logger> raced = spdlog::get(target)) return raced;
  }
  return created;
}

void log_startup(const std::string& version) {
  logger(kLoggingTarget)->info("Quillmarrow client {} starting (level=INFO)", version);
}

}  // namespace quill::ui_lib::logging
