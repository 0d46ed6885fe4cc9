// RtlCaptureStackBackTrace with the frames' symbol names: the calling
// thread's stack as text, one frame per line, innermost first.
// Real (the C library's backtrace and backtrace_symbols).
#pragma once

#include <string>

namespace quill::platform {

std::string CaptureStackTraceText();

}  // namespace quill::platform
