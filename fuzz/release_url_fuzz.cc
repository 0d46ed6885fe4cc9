// The URL subset and the installer check over arbitrary text: a parsed
// address keeps a lower-case scheme and a host free of forbidden bytes, its
// serialised form parses again to the same parts, and an accepted installer
// address names the trusted host and a plain .exe.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "updates/build_settings.h"
#include "updates/release_checks.h"
#include "updates/web_url.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace updates = quill::ui_lib::updates;
  using quill::fuzz::Check;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<updates::WebUrl> url = updates::parse_absolute_url(text);
  updates::parse_version(text);
  if (!url) return 0;
  for (const char c : url->scheme) Check(!(c >= 'A' && c <= 'Z'));
  if (url->scheme == "https" || url->scheme == "http") {
    for (const char c : url->host) Check(!(c >= 'A' && c <= 'Z') && c != '/' && c != '\\' && c != '@' && c != ' ');
    std::string again = url->scheme + "://" + url->host + url->pathname();
    const std::optional<updates::WebUrl> reparsed = updates::parse_absolute_url(again);
    Check(reparsed.has_value());
    Check(reparsed->host == url->host);
    Check(reparsed->pathname() == url->pathname());
  }
  if (!updates::validate_installer_url(*url)) {
    Check(url->host == updates::kTrustedDownloadHost);
    Check(url->path.back().ends_with(".exe"));
  }
  return 0;
}
