#include "platform/security_catalogs.h"

#include <openssl/evp.h>

#include <algorithm>

#include "platform/bounded_read.h"
#include "platform/files.h"
#include "platform/unique_fd.h"
#include "platform/volumes.h"

#include <unistd.h>
#include <cerrno>

#include "platform/posix_error.h"

namespace quill::platform {
namespace {

constexpr std::u16string_view kCatalogFolder = u"C:\\Windows\\System32\\CatRoot";

bool ListsTag(std::string_view catalog, std::string_view memberTag) {
  while (!catalog.empty()) {
    const std::size_t end = catalog.find('\n');
    std::string_view line = catalog.substr(0, end);
    catalog = end == std::string_view::npos ? std::string_view() : catalog.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line == memberTag) return true;
  }
  return false;
}

bool ReadCatalog(std::u16string_view path, std::string& contents) {
  std::string host;
  return VolumeTable::Current().Resolve(path, host) == ERROR_SUCCESS &&
         ReadHostFileUpTo(host, kMaxCatalogBytes, contents) == ERROR_SUCCESS;
}

}  // namespace

Win32Error CalcFileHash(std::u16string_view path, CatalogHash algorithm, std::vector<std::uint8_t>& hash) {
  std::string host;
  if (Win32Error error = VolumeTable::Current().Resolve(path, host)) return error;
  UniqueFd fd;
  if (Win32Error error = OpenRegularHostFile(host, &fd)) return error;
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  EVP_DigestInit_ex(context, algorithm == CatalogHash::Sha256 ? EVP_sha256() : EVP_sha1(), nullptr);
  char buffer[64 * 1024];
  Win32Error result = ERROR_SUCCESS;
  for (;;) {
    const ssize_t n = read(fd.Get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) result = Win32ErrorFromErrno(errno);
    if (n <= 0) break;
    EVP_DigestUpdate(context, buffer, static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context, digest, &size);
  EVP_MD_CTX_free(context);
  if (result == ERROR_SUCCESS) hash.assign(digest, digest + size);
  return result;
}

std::vector<std::u16string> EnumCatalogsFromHash(std::string_view memberTag) {
  std::vector<std::u16string> catalogs;
  std::vector<FolderEntry> entries;
  if (ListFolder(kCatalogFolder, entries) != ERROR_SUCCESS) return catalogs;
  for (const FolderEntry& entry : entries) {
    if (entry.type != FileType::Regular || !entry.name.ends_with(u".cat")) continue;
    const std::u16string path = std::u16string(kCatalogFolder) + u"\\" + entry.name;
    std::string contents;
    if (ReadCatalog(path, contents) && ListsTag(contents, memberTag)) catalogs.push_back(path);
  }
  return catalogs;
}

HRESULT VerifyCatalogMember(std::u16string_view catalogPath, std::string_view memberTag) {
  const HRESULT trust = VerifyTrust(catalogPath, RevocationCheck::None);
  if (trust != S_OK) return trust;
  std::string contents;
  if (!ReadCatalog(catalogPath, contents) || !ListsTag(contents, memberTag)) return TRUST_E_NOSIGNATURE;
  return S_OK;
}

std::u16string SimpleDisplayName(std::u16string_view subject) {
  for (std::u16string_view wanted : {u"CN=", u"OU=", u"O="}) {
    std::u16string_view rest = subject;
    while (!rest.empty()) {
      const std::size_t end = rest.find(u", ");
      const std::u16string_view part = rest.substr(0, end);
      if (part.starts_with(wanted)) return std::u16string(part.substr(wanted.size()));
      rest = end == std::u16string_view::npos ? std::u16string_view() : rest.substr(end + 2);
    }
  }
  return {};
}

}  // namespace quill::platform
