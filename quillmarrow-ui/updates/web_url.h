// The part of the WHATWG URL Standard that the update addresses need:
// parsing an absolute URL into scheme, user name, password, host, port,
// path segments, query and fragment.
//
// Tabs and line feeds anywhere and C0 controls or spaces around the text are
// dropped; the scheme is lower-cased; for the special schemes "\" counts as
// "/", slashes before the authority are skipped, the host is percent-decoded
// and mapped to lower-case ASCII by UTS #46 (ICU; international names in
// their xn-- form), a number-like host is read as IPv4, the scheme's default
// port counts as none, "." and ".." segments (also written %2e) are
// resolved, and path, query and fragment are percent-encoded as the
// standard's sets say. Other schemes keep an opaque path. Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quill::ui_lib::updates {

struct WebUrl {
  std::string scheme;    // lower case, without ":"
  std::string username;  // percent-encoded
  std::string password;
  std::string host;      // empty when the address has none
  std::optional<std::uint16_t> port;  // none also for the default port
  // Hierarchical segments, percent-encoded as in the address; for an
  // opaque path (other schemes without "//") the one opaque text.
  std::vector<std::string> path;
  bool opaquePath = false;
  std::optional<std::string> query;     // a bare "?" is an empty query
  std::optional<std::string> fragment;  // a bare "#" is an empty fragment

  // "/" joined segments with a leading "/", or the opaque path.
  std::string pathname() const;
};

// None when `text` is not an absolute URL.
std::optional<WebUrl> parse_absolute_url(std::string_view text);

}  // namespace quill::ui_lib::updates
