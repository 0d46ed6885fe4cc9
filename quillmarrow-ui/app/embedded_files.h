// The built web frontend, compiled into the program: every file as one
// Brotli stream under its key, and the path resolver that answers the web
// view's requests on the program's own scheme. Qt-free.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quill::ui_lib {

struct EmbeddedFile {
  const char* key;  // the path below the build folder with a leading "/"
  const unsigned char* compressed;
  std::size_t compressedSize;
  std::size_t size;  // the decoded size
};

// The generated file set, ordered by key, and the SHA-256 sources
// ("'sha256-...'") of its script modules. Static; valid for the whole run.
std::span<const EmbeddedFile> embedded_files();
std::span<const char* const> embedded_script_hashes();

struct ServedFile {
  std::string key;  // the key of the file found
  std::string content;
  std::string contentType;
};

// The decoded content of one file; nothing when the stream is corrupt or
// does not decode to the recorded size.
std::optional<std::string> decode_embedded_file(const EmbeddedFile& file);

// Answers a request path of the frontend's origin from `files`: one trailing
// "/" dropped, percent-decoded (a bad escape becomes U+FFFD), the leading "/"
// dropped, an empty path meaning "index.html"; then the path, the path with
// ".html", the path with "/index.html" and finally "index.html" are looked
// up, a file that does not decode counting as missing. Nothing only when
// even "index.html" is missing or corrupt.
std::optional<ServedFile> resolve_frontend_request(std::span<const EmbeddedFile> files, std::string_view path);

// The percent-decoding step alone (invalid sequences become U+FFFD).
std::string percent_decode(std::string_view text);

// The content type of a served file, from its key and its first bytes.
std::string content_type_of(std::string_view key, std::string_view content);

// The content security policy of documents of the embedded set: scripts
// only from the set itself (and the given digests), no plug-ins, no framing,
// no foreign base, requests only to the program's own origin.
std::string content_security_policy(std::span<const char* const> scriptHashes);

}  // namespace quill::ui_lib
