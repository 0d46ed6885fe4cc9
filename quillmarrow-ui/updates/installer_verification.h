// Whether a downloaded installer may run, and its start: the file locked
// against changes, a PE image for this build's machine, a signature that the
// machine trusts with revocation checked over the whole chain, a signer of
// the expected organization issued by the CA that issued this program's own
// signer, and a fixed file version equal to the release's. Blocking; any
// thread; holds no lock of the update manager.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "pipe_io/result.h"
#include "platform/files.h"
#include "updates/release_checks.h"

namespace quill::ui_lib::updates {

// The lock (the file open for reading, shared for reading only) or the
// reason the installer must not run. `ownImage` is this program's file.
Result<platform::ReadableFile, std::string> verify_installer(const std::u16string& path, const ReleaseVersion& expected,
                                                            const std::u16string& ownImage);

// Starts the installer through the shell ("open", SW_SHOW) without waiting
// for it; the reason when it could not be started.
std::optional<std::string> launch_installer(const std::u16string& path);

// Reads exactly `count` bytes at `position` into `bytes`; false at the end
// of the file or on an error.
using ReadExactlyAt = std::function<bool(std::uint64_t position, std::size_t count, std::string& bytes)>;

// The executable-header step alone: "MZ", the PE header's place (64 to
// 1,048,576) and signature, and the machine value; the failure sentence.
std::optional<std::string> check_installer_header(const ReadExactlyAt& read);

// The fixed-version step alone, over a version block.
std::optional<std::string> check_installer_version_block(const std::string& block, const ReleaseVersion& expected);

}  // namespace quill::ui_lib::updates
