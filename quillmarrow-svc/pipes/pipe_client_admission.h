// Whether the process at the other end of a service pipe is one of the
// service's own programs: alive, the installed copy of the expected program,
// and signed with the same certificate as the service.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/named_pipe.h"
#include "platform/process.h"

namespace quill {

struct PipeClientAdmission {
  bool admitted = false;
  std::uint32_t pid = 0;             // the client process id (valid when admitted)
  platform::ProcessHandle process;   // opened for SYNCHRONIZE | limited query; the caller's on admission
};

// Checks the client of the connected server end `pipe` against
// `expectedRelativePath` ("ui\quillui.exe", below the installation folder).
// A refusal leaves `reason` with the whole explanation and the process
// handle closed. Both images must carry a valid signature of one certificate;
// a revoked certificate refuses, while revocation data that is missing or
// out of date does not: such an admission is logged at warning, at most once
// an hour (pipes/unchecked_revocation_warning.h). A service built with
// QUILL_ADMIT_UNSIGNED_CLIENTS admits clients of an unsigned service image,
// logging each. Never throws for a refused client; its only state is the
// time of that warning, so both pipe threads may call it at once.
PipeClientAdmission VerifyPipeClient(const platform::PipeHandle& pipe, std::u16string_view expectedRelativePath,
                                     std::string& reason);

}  // namespace quill
