#include "app/embedded_files.h"

#include <brotli/decode.h>

#include <algorithm>

#include "lib/text_limits.h"

namespace quill::ui_lib {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const EmbeddedFile* find_file(std::span<const EmbeddedFile> files, const std::string& key) {
  auto found = std::lower_bound(files.begin(), files.end(), key,
                                [](const EmbeddedFile& file, const std::string& k) { return file.key < k; });
  return found != files.end() && found->key == key ? &*found : nullptr;
}

}  // namespace

std::optional<std::string> decode_embedded_file(const EmbeddedFile& file) {
  std::string content(file.size, '\0');
  std::size_t decoded = file.size;
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(file.compressedSize, file.compressed, &decoded, reinterpret_cast<uint8_t*>(content.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size) return std::nullopt;
  return content;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    const int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    const int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    if (high < 0 || low < 0) {
      bytes += '\xFF';  // not UTF-8: becomes the replacement character below
      continue;
    }
    bytes += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return replace_invalid_utf8(bytes);
}

std::string content_type_of(std::string_view key, std::string_view content) {
  if (content.starts_with("wOF2") || content.starts_with("wOFF")) return "application/font-woff";
  const auto ends = [&](std::string_view suffix) { return key.ends_with(suffix); };
  if (ends(".html")) return "text/html";
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".json")) return "application/json";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".ico")) return "image/x-icon";
  if (ends(".woff2") || ends(".woff")) return "application/font-woff";
  return "application/octet-stream";
}

std::optional<ServedFile> resolve_frontend_request(std::span<const EmbeddedFile> files, std::string_view path) {
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  for (const std::string& candidate : {decoded, decoded + ".html", decoded + "/index.html", std::string("index.html")}) {
    const EmbeddedFile* file = find_file(files, "/" + candidate);
    if (file == nullptr) continue;
    std::optional<std::string> content = decode_embedded_file(*file);
    if (!content) continue;
    std::string type = content_type_of(file->key, *content);
    return ServedFile{file->key, std::move(*content), std::move(type)};
  }
  return std::nullopt;
}

std::string content_security_policy(std::span<const char* const> scriptHashes) {
  std::string scripts = "script-src 'self'";
  for (const char* hash : scriptHashes) {
    scripts += ' ';
    scripts += hash;
  }
  return "default-src 'self'; " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self'; connect-src 'self';"
         " object-src 'none'; base-uri 'none'; form-action 'none'";
}

}  // namespace quill::ui_lib
