#include "common/app_path_probe.h"

#include "platform/files.h"

namespace quill {

AppPathProbeResult ProbeAppPath(std::u16string_view imagePath) {
  if (imagePath.empty() || imagePath == u"SYSTEM") return AppPathProbeResult::Missing;
  const platform::FileStatus status = platform::QueryFileStatus(imagePath);
  if (status.type == platform::FileType::NotFound) return AppPathProbeResult::Missing;
  if (status.error != platform::ERROR_SUCCESS) return AppPathProbeResult::Unchecked;
  return AppPathProbeResult::Present;
}

}  // namespace quill
