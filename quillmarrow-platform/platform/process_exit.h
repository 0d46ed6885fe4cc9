// TerminateProcess of the own process: ends it at once with `exitCode`,
// running no destructors, after the standard streams are flushed.
#pragma once

namespace quill::platform {

[[noreturn]] void EndProcess(int exitCode);

}  // namespace quill::platform
