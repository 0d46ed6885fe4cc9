// Fixed-size driver records copied out of a reply buffer. A reply is outside
// input: a record is loaded only after RecordsFit said it lies inside the
// bytes, and it is copied because the driver's offsets need not be aligned
// for the record type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>

namespace quill {

// True when `count` records of type Record starting at `offset` lie inside
// `bytes` (no overflow for any offset or count).
template <typename Record>
bool RecordsFit(std::span<const std::uint8_t> bytes, std::size_t offset, std::size_t count = 1) {
  return offset <= bytes.size() && (bytes.size() - offset) / sizeof(Record) >= count;
}

// The record at `offset`; RecordsFit<Record>(bytes, offset) must hold.
template <typename Record>
Record LoadRecord(std::span<const std::uint8_t> bytes, std::size_t offset) {
  static_assert(std::is_trivially_copyable_v<Record>);
  Record record;
  std::memcpy(&record, bytes.data() + offset, sizeof(Record));
  return record;
}

}  // namespace quill
