// The service log's file sink. Each record reaches the file in one write of
// its whole line, and a write the disk takes only part of is cut back
// (platform/files.h), so a full disk loses whole lines and never leaves a
// torn one that the next line would run on from. The library's own file
// sinks buffer through stdio, whose flush can leave part of a line.
//
// Rotation is the library's rotating sink's: a line that would take the
// file past `maxSize` first moves <name>.log to <name>.1.log, .1 to .2 and
// so on, the file beyond `maxFiles` replaced, and starts an empty file.
#pragma once

#include <spdlog/sinks/base_sink.h>

#include <cstddef>
#include <mutex>
#include <string>

#include "platform/files.h"

namespace quill {

class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  // Opens `path` (a Windows path in an existing folder) for appending.
  // Throws platform::HresultError when it cannot be opened.
  LogFileSink(std::u16string path, std::size_t maxSize, std::size_t maxFiles);

 protected:
  // Called with the sink's mutex held. Throws spdlog::spdlog_ex when the
  // line could not be written (the logger reports it) or a rotation failed.
  void sink_it_(const spdlog::details::log_msg& msg) override;
  // Every line is in the file once written: nothing is buffered.
  void flush_() override {}

 private:
  // <name>.<index>.log; index 0 is the file itself.
  std::u16string RotatedPath(std::size_t index) const;
  void Rotate();
  // Opens the file afresh and takes its size; throws as the constructor.
  void Reopen(platform::CreateDisposition disposition);

  const std::u16string path_;
  const std::size_t maxSize_;
  const std::size_t maxFiles_;
  // Guarded by the base sink's mutex_.
  platform::WritableFile file_;
  std::size_t size_ = 0;  // bytes in the file
};

}  // namespace quill
