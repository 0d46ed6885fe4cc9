// For the platform's own use: the files whose bytes VerifyTrust found to
// match their signatures, so that a large program image that is checked
// again and again (a pipe client's, at every connection) is read once, as
// Windows keeps such a cache of its own. An entry holds the file's identity
// (device, inode, size, modification and change times) and the digest of the
// signature's bytes; a change to either misses it. The chain (trust, times,
// revocation) is not cached: every check does it again.
//
// A file whose change time is less than kSettleNs before now is not entered:
// a change within the host's timestamp granularity after the check might
// leave its times as they were. Thread-safe; at most kEntries entries, the
// oldest dropped first.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace quill::platform {

struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;  // since the Unix epoch, host time
  std::int64_t changedNs = 0;
  bool operator==(const FileIdentity&) const = default;
};

// The identity of the open file `fd`; nothing when it cannot be read.
std::optional<FileIdentity> FileIdentityOf(int fd);
// The identity of the host file or folder at `hostPath` (links followed);
// nothing when it cannot be read.
std::optional<FileIdentity> FileIdentityOfPath(const std::string& hostPath);
// Host real time in nanoseconds since the Unix epoch, the clock of the
// identities' times.
std::int64_t HostRealTimeNs();

class VerifiedContentCache {
 public:
  static constexpr std::int64_t kSettleNs = 2'000'000'000;
  static constexpr std::size_t kEntries = 64;
  // Host real time in nanoseconds since the Unix epoch.
  using Clock = std::function<std::int64_t()>;

  // The cache VerifyTrust uses, on the host's real clock.
  static VerifiedContentCache& Process();

  explicit VerifiedContentCache(Clock now);
  VerifiedContentCache(const VerifiedContentCache&) = delete;
  VerifiedContentCache& operator=(const VerifiedContentCache&) = delete;

  // Whether the bytes of `file` were found to match the signature `der`.
  bool Contains(const FileIdentity& file, std::string_view der) const;
  // Records that they do (ignored for a file that has not settled).
  void Remember(const FileIdentity& file, std::string_view der);

 private:
  using Digest = std::array<unsigned char, 32>;
  struct Entry {
    FileIdentity file;
    Digest signature;
  };

  const Clock now_;
  mutable std::mutex mutex_;
  std::deque<Entry> entries_;  // mutex_; the newest last
};

}  // namespace quill::platform
