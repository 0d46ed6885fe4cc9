// A PE image is outside bytes: the resource reader and the version-block
// walk must refuse any damage with the reader's code, and every resource
// they hand out lies inside what was read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/icon_image.h"
#include "platform/pe_resources.h"
#include "platform/version_info.h"

namespace {

namespace platform = quill::platform;
using quill::fuzz::Check;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view image(reinterpret_cast<const char*>(data), size);
  platform::PeResourceModule module;
  const platform::Win32Error error = platform::PeResourceModule::Parse(image, module);
  Check(error == platform::ERROR_SUCCESS || error == platform::ERROR_BAD_EXE_FORMAT);
  if (error != platform::ERROR_SUCCESS) return 0;
  Check(module.Entries().size() <= platform::kMaxResourceEntries);
  for (const platform::ResourceEntry& entry : module.Entries()) {
    const auto found = module.Find(entry.type, entry.name);
    Check(found.has_value());
    if (entry.type.id == platform::kResourceTypeVersion) {
      const std::string block(*found);
      for (std::u16string_view query : {u"\\", u"\\VarFileInfo\\Translation", u"\\StringFileInfo\\040904b0\\ProductName"}) {
        if (const auto value = platform::VerQueryValue(block, query)) Check(value->offset <= block.size());
      }
    }
    if (entry.type.id == platform::kResourceTypeGroupIcon) platform::ParseIconDirectory(*found, true);
    if (entry.type.id == platform::kResourceTypeIcon) {
      platform::Icon icon;
      if (platform::DecodeIconImage(*found, icon)) {
        Check(icon.image.width <= platform::kMaxIconDimension && icon.image.height <= platform::kMaxIconDimension);
      }
    }
  }
  return 0;
}
