#include "package/zip_writer.h"

#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <utility>

namespace quill::report::package {

namespace {

constexpr std::uint64_t kReadStep = 8192;
constexpr std::uint16_t kDosDate1980 = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint16_t kDosTimeMidnight = 0;
constexpr std::uint32_t kRegularFile0644 = 0100644;

// Which entry is being written, so that a failed write of the archive file
// is laid at that entry's door.
struct WriteProgress {
  EntryReadNote* current = nullptr;
};

// The archive file as libzip's write target. libzip only ever starts from an
// empty archive here, so the read side reports an empty file.
struct ArchiveSink {
  platform::OpenFile file;
  WriteProgress progress;
  zip_error_t error{};
};

platform::SeekOrigin OriginOf(int whence) {
  return whence == SEEK_SET ? platform::SeekOrigin::Begin
         : whence == SEEK_CUR ? platform::SeekOrigin::Current
                              : platform::SeekOrigin::End;
}

zip_int64_t SinkCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto& sink = *static_cast<ArchiveSink*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SEEK, ZIP_SOURCE_TELL,
                                            ZIP_SOURCE_BEGIN_WRITE, ZIP_SOURCE_COMMIT_WRITE,
                                            ZIP_SOURCE_ROLLBACK_WRITE, ZIP_SOURCE_WRITE, ZIP_SOURCE_SEEK_WRITE,
                                            ZIP_SOURCE_TELL_WRITE, ZIP_SOURCE_REMOVE, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_STAT: {
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = 0;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
    case ZIP_SOURCE_READ:
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_SEEK:
    case ZIP_SOURCE_TELL:
    case ZIP_SOURCE_COMMIT_WRITE:
    case ZIP_SOURCE_ROLLBACK_WRITE:
    case ZIP_SOURCE_REMOVE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_BEGIN_WRITE:
      if (sink.file.Seek(0, platform::SeekOrigin::Begin) != platform::ERROR_SUCCESS) {
        zip_error_set(&sink.error, ZIP_ER_SEEK, 0);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_WRITE:
      if (sink.file.Write(std::string_view(static_cast<const char*>(data), length)) != platform::ERROR_SUCCESS) {
        if (sink.progress.current != nullptr) sink.progress.current->read_failed = true;
        zip_error_set(&sink.error, ZIP_ER_WRITE, 0);
        return -1;
      }
      return static_cast<zip_int64_t>(length);
    case ZIP_SOURCE_SEEK_WRITE: {
      auto* args = ZIP_SOURCE_GET_ARGS(zip_source_args_seek_t, data, length, &sink.error);
      if (args == nullptr) return -1;
      if (sink.file.Seek(args->offset, OriginOf(args->whence)) != platform::ERROR_SUCCESS) {
        zip_error_set(&sink.error, ZIP_ER_SEEK, 0);
        return -1;
      }
      return 0;
    }
    case ZIP_SOURCE_TELL_WRITE: {
      std::uint64_t position = 0;
      if (sink.file.Position(position) != platform::ERROR_SUCCESS) {
        zip_error_set(&sink.error, ZIP_ER_TELL, 0);
        return -1;
      }
      return static_cast<zip_int64_t>(position);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&sink.error, data, length);
    default:
      zip_error_set(&sink.error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// One file's content as an entry's source; freed by libzip.
struct EntrySource {
  platform::OpenFile* file = nullptr;
  std::uint64_t size = 0;
  std::uint64_t delivered = 0;
  EntryReadNote* note = nullptr;
  WriteProgress* progress = nullptr;
  zip_error_t error{};
};

zip_int64_t EntryCallback(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<EntrySource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, ZIP_SOURCE_SUPPORTS, -1);
    case ZIP_SOURCE_STAT: {
      // The size must be known up front: without it libzip writes ZIP64
      // records in case the entry turns out large.
      auto* stat = static_cast<zip_stat_t*>(data);
      zip_stat_init(stat);
      stat->size = source->size;
      stat->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_OPEN:
      source->delivered = 0;
      source->progress->current = source->note;
      if (source->file->Seek(0, platform::SeekOrigin::Begin) != platform::ERROR_SUCCESS) {
        source->note->read_failed = true;
        zip_error_set(&source->error, ZIP_ER_SEEK, 0);
        return -1;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t wanted = std::min<std::uint64_t>({length, kReadStep, source->size - source->delivered});
      if (wanted == 0) return 0;
      std::size_t read = 0;
      if (source->file->Read(std::span(static_cast<char*>(data), wanted), read) != platform::ERROR_SUCCESS) {
        source->note->read_failed = true;
        zip_error_set(&source->error, ZIP_ER_READ, 0);
        return -1;
      }
      if (read == 0) source->note->ended_short = true;
      source->delivered += read;
      return static_cast<zip_int64_t>(read);
    }
    case ZIP_SOURCE_CLOSE:
      source->progress->current = nullptr;
      return 0;
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_FREE:
      delete source;
      return 0;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

}  // namespace

struct ZipWriter::Archive {
  ArchiveSink sink;
  zip_t* zip = nullptr;
  EntryReadNote manifest_note;  // writes before the first file entry
  std::deque<std::string> kept_bytes;  // AddBytes' entries, until the archive is finished
};

ZipWriter::ZipWriter(std::unique_ptr<Archive> archive) : archive_(std::move(archive)) {}

ZipWriter::~ZipWriter() {
  if (archive_ && archive_->zip != nullptr) zip_discard(archive_->zip);
}

std::unique_ptr<ZipWriter> ZipWriter::Create(platform::OpenFile file) {
  auto archive = std::make_unique<Archive>();
  archive->sink.file = std::move(file);
  zip_error_init(&archive->sink.error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(SinkCallback, &archive->sink, &error);
  if (source == nullptr) return nullptr;
  archive->zip = zip_open_from_source(source, ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive->zip == nullptr) {
    zip_source_free(source);
    return nullptr;
  }
  return std::unique_ptr<ZipWriter>(new ZipWriter(std::move(archive)));
}

bool ZipWriter::SetEntryAttributes(std::int64_t index) {
  const auto entry = static_cast<zip_uint64_t>(index);
  return zip_set_file_compression(archive_->zip, entry, ZIP_CM_DEFLATE, 6) == 0 &&
         zip_file_set_dostime(archive_->zip, entry, kDosTimeMidnight, kDosDate1980, 0) == 0 &&
         zip_file_set_external_attributes(archive_->zip, entry, 0, ZIP_OPSYS_UNIX, kRegularFile0644 << 16) == 0;
}

bool ZipWriter::AddBytes(std::string_view name, std::string bytes) {
  // libzip reads the bytes only when the archive is finished.
  const std::string& kept = archive_->kept_bytes.emplace_back(std::move(bytes));
  zip_source_t* source = zip_source_buffer(archive_->zip, kept.data(), kept.size(), 0);
  if (source == nullptr) return false;
  const std::string entry_name(name);
  const zip_int64_t index = zip_file_add(archive_->zip, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  archive_->sink.progress.current = &archive_->manifest_note;
  return SetEntryAttributes(index);
}

bool ZipWriter::AddFile(std::string_view name, platform::OpenFile& file, std::uint64_t size, EntryReadNote& note) {
  auto* state = new EntrySource{&file, size, 0, &note, &archive_->sink.progress, {}};
  zip_error_init(&state->error);
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(EntryCallback, state, &error);
  if (source == nullptr) {
    delete state;
    return false;
  }
  const std::string entry_name(name);
  const zip_int64_t index = zip_file_add(archive_->zip, entry_name.c_str(), source, ZIP_FL_ENC_UTF_8);
  if (index < 0) {
    zip_source_free(source);
    return false;
  }
  return SetEntryAttributes(index);
}

const EntryReadNote& ZipWriter::ManifestNote() const { return archive_->manifest_note; }

bool ZipWriter::Finish() {
  zip_t* zip = std::exchange(archive_->zip, nullptr);
  if (zip_close(zip) == 0) return true;
  zip_discard(zip);
  return false;
}

}  // namespace quill::report::package
