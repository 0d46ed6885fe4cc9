// The volume table's path resolution on arbitrary UTF-16 text (device paths
// reported by the driver, paths from settings): what it accepts stays inside
// its volume, and maps back to a drive-letter path that resolves the same.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/volumes.h"

namespace {

using quill::platform::Volume;
using quill::platform::VolumeTable;

const VolumeTable& Table() {
  static const VolumeTable table({Volume{u'C', u"\\Device\\HarddiskVolume3", "/m/C"},
                                  Volume{u'D', u"\\Device\\HarddiskVolume4", "/m/D"}});
  return table;
}

bool InsideAVolume(const std::string& host) {
  for (const Volume& volume : Table().Volumes()) {
    if (host == volume.hostRoot) return true;
    if (!host.starts_with(volume.hostRoot + "/")) continue;
    // Below the root: no empty, "." or ".." part.
    std::string_view rest = std::string_view(host).substr(volume.hostRoot.size());
    while (!rest.empty()) {
      rest.remove_prefix(1);
      const std::string_view part = rest.substr(0, rest.find('/'));
      if (part.empty() || part == "." || part == "..") return false;
      rest.remove_prefix(part.size());
    }
    return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string path(size / 2, u'\0');
  for (std::size_t i = 0; i < path.size(); ++i) {
    path[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  }
  std::string host;
  if (Table().Resolve(path, host) != quill::platform::ERROR_SUCCESS) {
    if (!host.empty()) __builtin_trap();
    return 0;
  }
  if (!InsideAVolume(host)) __builtin_trap();
  const auto windows = Table().ToWindowsPath(host);
  if (!windows) __builtin_trap();
  std::string again;
  if (Table().Resolve(*windows, again) != quill::platform::ERROR_SUCCESS || again != host) __builtin_trap();
  return 0;
}
