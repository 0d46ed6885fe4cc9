// An embedded file set of a test's own: each content Brotli-compressed under
// its key, in key order, as the build tool lays the program's set out.
#pragma once

#include <brotli/encode.h>

#include <string>
#include <utility>
#include <vector>

#include "app/embedded_files.h"

namespace quill::ui_lib {

class BrotliFileSet {
 public:
  // `files`: (key, content) pairs ordered by key.
  explicit BrotliFileSet(const std::vector<std::pair<std::string, std::string>>& files) {
    for (const auto& [key, content] : files) {
      keys_.push_back(key);
      streams_.push_back(compress(content));
      sizes_.push_back(content.size());
    }
    rebuild();
  }

  // Spoils one file's stream (it then decodes to nothing).
  void corrupt(std::size_t index) {
    streams_[index].assign(streams_[index].size(), 0xFF);
    rebuild();
  }

  std::span<const EmbeddedFile> files() const { return files_; }

 private:
  static std::vector<unsigned char> compress(const std::string& text) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                          reinterpret_cast<const uint8_t*>(text.data()), &size, out.data());
    out.resize(size);
    return out;
  }

  void rebuild() {
    files_.clear();
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      files_.push_back({keys_[i].c_str(), streams_[i].data(), streams_[i].size(), sizes_[i]});
    }
  }

  std::vector<std::string> keys_;
  std::vector<std::vector<unsigned char>> streams_;
  std::vector<std::size_t> sizes_;
  std::vector<EmbeddedFile> files_;
};

}  // namespace quill::ui_lib
