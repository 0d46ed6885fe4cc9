// The names of one download attempt's files in the download folder. The
// partial files carry the first four bytes of the attempt's identifier, so
// an attempt that is still unwinding never deletes or writes the files of
// the next one.
#pragma once

#include <optional>
#include <string>

#include "updates/update_time.h"
#include "updates/web_url.h"

namespace quill::ui_lib::updates {

struct InstallerFiles {
  std::u16string installer;         // <folder>\<name>.exe
  std::u16string signature;         // <folder>\<name>.exe.p7s
  std::u16string partial;           // <folder>\<name>.<8 hex>.exe.part
  std::u16string partialSignature;  // <folder>\<name>.<8 hex>.exe.p7s.part
};

// None when the address has no path segment.
std::optional<InstallerFiles> installer_files(const std::u16string& folder, const WebUrl& installerUrl,
                                              const OperationId& operation);

}  // namespace quill::ui_lib::updates
