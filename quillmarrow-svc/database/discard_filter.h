// The condition text of a DiscardQuery and its bound values, in the order
// of the placeholders ?1, ?2, ...; only the number of placeholders depends
// on the query, every value is bound. Used under the AppDb lock.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "database/discard_query_records.h"

namespace quill {

class Statement;

class DiscardFilter {
 public:
  enum class Use { List, Other };  // beforeId applies to the list only

  // Events at or after `cutoff` (100-ns system time) that match the query.
  DiscardFilter(const DiscardQuery& query, std::int64_t cutoff, Use use);

  // "WHERE ..." over the unqualified columns of discardEvents.
  const std::string& where() const { return where_; }
  // The number of the next free placeholder after the filter's own.
  int next() const { return static_cast<int>(values_.size()) + 1; }
  void Bind(Statement& statement) const;

 private:
  void Add(std::string condition);
  void Value(std::int64_t value) { values_.emplace_back(value); }

  std::string where_;
  std::vector<std::variant<std::int64_t, std::vector<std::uint8_t>, std::string>> values_;
};

// The LIKE pattern that finds `text` anywhere, with "\" escaping "%", "_"
// and "\" itself.
std::string ContainsPattern(const std::string& text);

// The FILETIME of now, truncated to whole milliseconds, minus `seconds`.
std::int64_t FileTimeCutoff(std::int64_t seconds);

}  // namespace quill
