// A ZIP archive written by libzip into a file that is already open, entry by
// entry: deflate at level 6, modification time 1980-01-01 00:00:00,
// regular-file permissions 0644, no encryption, no ZIP64 records. libzip
// reads every entry's source only when the archive is finished, so what went
// wrong while an entry was read is kept in its EntryReadNote, which must
// outlive Finish.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/open_file.h"

namespace quill::report::package {

struct EntryReadNote {
  bool read_failed = false;   // a read or a write of its content failed
  bool ended_short = false;   // the file gave fewer bytes than its measured size
};

class ZipWriter {
 public:
  // Takes the empty archive file; nothing when libzip refuses it.
  static std::unique_ptr<ZipWriter> Create(platform::OpenFile archive);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // An entry of these bytes, copied.
  bool AddBytes(std::string_view name, std::string bytes);
  // An entry of the first `size` bytes of `file`, read from its start in
  // 8 KiB steps when the archive is finished; `file` and `note` must live
  // until then. Bytes past `size` are not taken.
  bool AddFile(std::string_view name, platform::OpenFile& file, std::uint64_t size, EntryReadNote& note);
  // Writes the entries and the central directory. After it the writer holds
  // nothing; false when any of it failed.
  bool Finish();
  // Failed writes before the first file entry began: the manifest's.
  const EntryReadNote& ManifestNote() const;

  struct Archive;

 private:
  explicit ZipWriter(std::unique_ptr<Archive> archive);
  bool SetEntryAttributes(std::int64_t index);

  std::unique_ptr<Archive> archive_;
};

}  // namespace quill::report::package
