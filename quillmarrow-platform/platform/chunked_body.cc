#include "platform/chunked_body.h"

#include <algorithm>

namespace quill::platform {

namespace {

// 15 hexadecimal digits stay below 2^60; no chunk is that large.
constexpr int kMaxSizeDigits = 15;
// An extension or trailer line longer than this is not one we read.
constexpr std::size_t kMaxLine = 8192;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

ChunkedBody::Result ChunkedBody::Feed(std::string_view raw, std::string& out) {
  while (!raw.empty()) {
    if (stage_ == Stage::Finished) return Result::Done;
    if (stage_ == Stage::Broken) return Result::Malformed;
    if (stage_ == Stage::Data) {
      const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, raw.size()));
      out.append(raw.data(), take);
      raw.remove_prefix(take);
      remaining_ -= take;
      if (remaining_ == 0) stage_ = Stage::DataEnd;
      continue;
    }
    const Result stepped = Step(raw.front());
    raw.remove_prefix(1);
    if (stepped != Result::More) return stepped;
  }
  if (stage_ == Stage::Finished) return Result::Done;
  return stage_ == Stage::Broken ? Result::Malformed : Result::More;
}

ChunkedBody::Result ChunkedBody::Step(char c) {
  const auto broken = [this] {
    stage_ = Stage::Broken;
    return Result::Malformed;
  };
  switch (stage_) {
    case Stage::Size:
      if (const int value = HexValue(c); value >= 0) {
        if (++digits_ > kMaxSizeDigits) return broken();
        remaining_ = remaining_ * 16 + static_cast<std::uint64_t>(value);
        return Result::More;
      }
      if (digits_ == 0) return broken();
      if (c == '\r') {
        stage_ = Stage::SizeEnd;
      } else if (c == ';' || c == ' ' || c == '\t') {
        stage_ = Stage::Extension;
        lineLength_ = 0;
      } else {
        return broken();
      }
      return Result::More;
    case Stage::Extension:
      if (c == '\r') {
        stage_ = Stage::SizeEnd;
      } else if (c == '\n' || ++lineLength_ > kMaxLine) {
        return broken();
      }
      return Result::More;
    case Stage::SizeEnd:
      if (c != '\n') return broken();
      digits_ = 0;
      if (remaining_ == 0) {
        stage_ = Stage::Trailer;
      } else {
        stage_ = Stage::Data;
      }
      return Result::More;
    case Stage::DataEnd:
      if (c != '\r') return broken();
      stage_ = Stage::DataEndLf;
      return Result::More;
    case Stage::DataEndLf:
      if (c != '\n') return broken();
      stage_ = Stage::Size;
      return Result::More;
    case Stage::Trailer:
      // The start of a line: CR ends the trailers, anything else is a field.
      if (c == '\r') {
        stage_ = Stage::TrailerLine;
        lineLength_ = kMaxLine + 1;  // marks the final CR
        return Result::More;
      }
      stage_ = Stage::TrailerLine;
      lineLength_ = 1;
      return Result::More;
    case Stage::TrailerLine:
      if (lineLength_ == kMaxLine + 1) {
        if (c != '\n') return broken();
        stage_ = Stage::Finished;
        return Result::Done;
      }
      if (c == '\n') {
        stage_ = Stage::Trailer;
        return Result::More;
      }
      if (++lineLength_ > kMaxLine) return broken();
      return Result::More;
    case Stage::Data:
    case Stage::Finished:
    case Stage::Broken:
      break;
  }
  return broken();
}

}  // namespace quill::platform
