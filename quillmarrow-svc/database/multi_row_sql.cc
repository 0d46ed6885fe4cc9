#include "database/multi_row_sql.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace quill {

namespace {

// The row with each "?N" moved on by `offset`.
std::string RenumberedRow(std::string_view row, int offset) {
  std::string out;
  for (std::size_t i = 0; i < row.size(); ++i) {
    out += row[i];
    if (row[i] != '?') continue;
    int number = 0;
    while (i + 1 < row.size() && std::isdigit(static_cast<unsigned char>(row[i + 1]))) {
      number = number * 10 + (row[++i] - '0');
    }
    out += std::to_string(number + offset);
  }
  return out;
}

std::size_t SlotOf(std::size_t rows) {
  const auto found = std::find(MultiRowSql::kChunkRows.begin(), MultiRowSql::kChunkRows.end(), rows);
  if (found == MultiRowSql::kChunkRows.end()) throw std::invalid_argument("not a chunk size");
  return static_cast<std::size_t>(found - MultiRowSql::kChunkRows.begin());
}

}  // namespace

MultiRowSql::MultiRowSql(std::string_view head, std::string_view row, int parametersPerRow, std::string_view tail)
    : parametersPerRow_(parametersPerRow) {
  for (std::size_t slot = 0; slot < kChunkRows.size(); ++slot) {
    std::string& text = texts_[slot];
    text.append(head).append(" VALUES ");
    for (std::size_t k = 0; k < kChunkRows[slot]; ++k) {
      if (k > 0) text += ", ";
      text += RenumberedRow(row, static_cast<int>(k) * parametersPerRow);
    }
    text.append(" ").append(tail);
  }
}

std::size_t MultiRowSql::ChunkRows(std::size_t remaining) {
  for (std::size_t rows : kChunkRows) {
    if (rows <= remaining) return rows;
  }
  return 1;
}

const char* MultiRowSql::Text(std::size_t rows) const { return texts_[SlotOf(rows)].c_str(); }

}  // namespace quill
