#include "common/log_file_sink.h"

#include <fmt/format.h>
#include <spdlog/common.h>

#include <string_view>

#include "platform/error.h"
#include "platform/text.h"

namespace quill {

LogFileSink::LogFileSink(std::u16string path, std::size_t maxSize, std::size_t maxFiles)
    : path_(std::move(path)), maxSize_(maxSize), maxFiles_(maxFiles) {
  Reopen(platform::CreateDisposition::AppendAlways);
}

void LogFileSink::sink_it_(const spdlog::details::log_msg& msg) {
  spdlog::memory_buf_t formatted;
  formatter_->format(msg, formatted);
  if (!file_.IsOpen()) Reopen(platform::CreateDisposition::AppendAlways);  // after a failed rotation
  // An empty file takes the line however long it is.
  if (size_ > 0 && size_ + formatted.size() > maxSize_) Rotate();
  const platform::Win32Error error = file_.Write(std::string_view(formatted.data(), formatted.size()));
  if (platform::Win32Failed(error)) {
    spdlog::throw_spdlog_ex(fmt::format("Service log line not written to {} (error {})",
                                        platform::Utf16ToUtf8(path_), error));
  }
  size_ += formatted.size();
}

std::u16string LogFileSink::RotatedPath(std::size_t index) const {
  if (index == 0) return path_;
  const std::size_t dot = path_.rfind(u'.');
  const std::size_t slash = path_.rfind(u'\\');
  const bool hasExtension = dot != std::u16string::npos && (slash == std::u16string::npos || dot > slash + 1);
  const std::u16string number = platform::Utf8ToUtf16(fmt::format(".{}", index));
  if (!hasExtension) return path_ + number;
  return path_.substr(0, dot) + number + path_.substr(dot);
}

void LogFileSink::Rotate() {
  file_.Close();
  for (std::size_t i = maxFiles_; i > 0; --i) {
    const std::u16string from = RotatedPath(i - 1);
    if (platform::QueryLinkStatus(from).type == platform::FileType::NotFound) continue;
    if (const platform::Win32Error error = platform::ReplaceFileByRename(from, RotatedPath(i));
        platform::Win32Failed(error)) {
      // As the library does: the file starts again rather than grow past its limit.
      Reopen(platform::CreateDisposition::CreateAlways);
      spdlog::throw_spdlog_ex(fmt::format("Service log rotation failed renaming {} (error {})",
                                          platform::Utf16ToUtf8(from), error));
    }
  }
  Reopen(platform::CreateDisposition::CreateAlways);
}

void LogFileSink::Reopen(platform::CreateDisposition disposition) {
  if (const platform::Win32Error error = platform::OpenFileForWriting(path_, disposition, file_);
      platform::Win32Failed(error)) {
    platform::ThrowWin32(error, u"Failed to open the service log file " + path_);
  }
  platform::FileAttributeData data;
  const bool known =
      !platform::Win32Failed(platform::QueryFileAttributeData(path_, platform::LinkFollowing::Follow, data));
  size_ = known ? static_cast<std::size_t>(data.size) : 0;
}

}  // namespace quill
