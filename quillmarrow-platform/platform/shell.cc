#include "platform/shell.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/hex.h"
#include "platform/text.h"

namespace quill::platform {

namespace {

std::string RecordFile() {
  const char* root = std::getenv("QUILL_ROOT");
  return root != nullptr && *root != '\0' ? std::string(root) + "/shell.jsonl" : std::string();
}

bool Append(const nlohmann::json& record) {
  const std::string path = RecordFile();
  if (path.empty()) return false;
  const std::string line = record.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  flock(fd, LOCK_EX);
  const bool written = write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  close(fd);
  return written;
}

bool Record(const char* operation, std::u16string_view target) {
  return Append(nlohmann::json{{"operation", operation}, {"target", Utf16ToUtf8(target)}});
}

// SHA-256 of the file's bytes, read piece by piece.
Win32Error FileDigest(std::u16string_view path, std::string& hex) {
  ReadableFile file;
  if (Win32Error error = OpenFileForReading(path, FileShare::All, file)) return error;
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return ERROR_NOT_ENOUGH_MEMORY;
  for (std::string piece;;) {
    if (Win32Error error = file.Read(1 << 20, piece)) return error;
    if (piece.empty()) break;
    EVP_DigestUpdate(context.get(), piece.data(), piece.size());
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  hex = BytesToHex(std::span<const std::uint8_t>(digest, length));
  return ERROR_SUCCESS;
}

}  // namespace

Win32Error ShellExecuteProgram(std::u16string_view program, int show) {
  if (RecordFile().empty()) return ERROR_NOT_SUPPORTED;
  std::string digest;
  if (Win32Error error = FileDigest(program, digest)) return error;
  const nlohmann::json record{{"operation", "open"}, {"target", Utf16ToUtf8(program)}, {"show", show}, {"sha256", digest}};
  return Append(record) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

std::intptr_t ShellOpen(std::u16string_view target) { return Record("open", target) ? 42 : SE_ERR_NOASSOC; }

Win32Error ShellExecuteOpen(std::u16string_view target) {
  return Record("open", target) ? ERROR_SUCCESS : ERROR_NOT_SUPPORTED;
}

HRESULT ShellSelectItemInFolder(std::u16string_view path) { return Record("select", path) ? S_OK : E_FAIL; }

std::vector<ShellRecord> ReadShellRecords() {
  std::vector<ShellRecord> out;
  const std::string path = RecordFile();
  if (path.empty()) return out;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
    if (!record.is_object()) continue;
    out.push_back({record.value("operation", ""), record.value("target", ""), record.value("show", 0),
                   record.value("sha256", "")});
  }
  return out;
}

}  // namespace quill::platform
