// Multi-row statement texts: one INSERT of a chunk of rows of VALUES, so a
// batch runs one statement per chunk instead of one per row (SQLite's
// per-statement cost is larger than a short row's own work).
// The texts are built once from numbers only and never change, so their
// addresses can key a StatementCache.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace quill {

class MultiRowSql {
 public:
  // Chunk sizes a batch is cut into, largest first; a batch of n rows runs
  // at most one chunk of each size below the largest. Larger chunks were
  // measured slower.
  static constexpr std::array<std::size_t, 7> kChunkRows = {64, 32, 16, 8, 4, 2, 1};

  // `row` is one row of VALUES with the parameters ?1..?N of one row
  // ("(?1, ?2, 1, ?3, ?3)"); row k of a chunk uses ?(k*N+1)..?(k*N+N).
  // `head` precedes "VALUES", `tail` follows the last row.
  MultiRowSql(std::string_view head, std::string_view row, int parametersPerRow, std::string_view tail);

  // The largest chunk size not above `remaining` (at least 1).
  static std::size_t ChunkRows(std::size_t remaining);

  // The statement for `rows` rows, which must be one of kChunkRows.
  const char* Text(std::size_t rows) const;
  int ParametersPerRow() const { return parametersPerRow_; }

 private:
  int parametersPerRow_;
  std::array<std::string, kChunkRows.size()> texts_;
};

}  // namespace quill
