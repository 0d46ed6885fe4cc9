#include "platform/verified_content_cache.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>

namespace quill::platform {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

std::int64_t Nanoseconds(const timespec& time) { return time.tv_sec * kNsPerSecond + time.tv_nsec; }

// SHA-256 of the signature; all zero should the digest fail, which then
// matches no entry made from a digest that worked.
std::array<unsigned char, 32> SignatureDigest(std::string_view der) {
  std::array<unsigned char, 32> digest{};
  unsigned int length = 0;
  if (EVP_Digest(der.data(), der.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1) digest.fill(0);
  return digest;
}

FileIdentity IdentityOf(const struct stat& status) {
  return FileIdentity{static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
                      static_cast<std::int64_t>(status.st_size), Nanoseconds(status.st_mtim),
                      Nanoseconds(status.st_ctim)};
}

}  // namespace

std::int64_t HostRealTimeNs() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

std::optional<FileIdentity> FileIdentityOf(int fd) {
  struct stat status{};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return IdentityOf(status);
}

std::optional<FileIdentity> FileIdentityOfPath(const std::string& hostPath) {
  struct stat status{};
  if (::stat(hostPath.c_str(), &status) != 0) return std::nullopt;
  return IdentityOf(status);
}

VerifiedContentCache& VerifiedContentCache::Process() {
  static VerifiedContentCache cache(HostRealTimeNs);
  return cache;
}

VerifiedContentCache::VerifiedContentCache(Clock now) : now_(std::move(now)) {}

bool VerifiedContentCache::Contains(const FileIdentity& file, std::string_view der) const {
  const Digest signature = SignatureDigest(der);
  std::lock_guard lock(mutex_);
  return std::any_of(entries_.begin(), entries_.end(), [&](const Entry& entry) {
    return entry.file == file && entry.signature == signature && signature != Digest{};
  });
}

void VerifiedContentCache::Remember(const FileIdentity& file, std::string_view der) {
  if (now_() - file.changedNs < kSettleNs) return;
  const Digest signature = SignatureDigest(der);
  if (signature == Digest{}) return;
  std::lock_guard lock(mutex_);
  // One entry per file: its older signature goes.
  std::erase_if(entries_, [&](const Entry& entry) {
    return entry.file.device == file.device && entry.file.inode == file.inode;
  });
  if (entries_.size() == kEntries) entries_.pop_front();
  entries_.push_back({file, signature});
}

}  // namespace quill::platform
