// A device's response head and the URLs of its description over arbitrary
// bytes: a head read gives a three-digit status, a cracked URL a host
// without blanks and a path that is empty or begins with '/'.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "platform/lan_http.h"

using quill::fuzz::Check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto head = quill::platform::ParseLanHttpResponseHead(text)) {
    Check(head->status >= 100 && head->status <= 999);
  }
  std::u16string url;
  for (std::size_t at = 0; at + 1 < size; at += 2) url.push_back(static_cast<char16_t>(data[at] | data[at + 1] << 8));
  quill::platform::CrackedUrl cracked;
  if (quill::platform::CrackUrl(url, &cracked)) {
    Check(!cracked.hostName.empty());
    for (char16_t c : cracked.hostName) Check(c > u' ' && c != 0x7F);
    Check(cracked.urlPath.empty() || cracked.urlPath.front() == u'/');
    Check(cracked.scheme == quill::platform::INTERNET_SCHEME_HTTP ||
          cracked.scheme == quill::platform::INTERNET_SCHEME_HTTPS);
  }
  return 0;
}
