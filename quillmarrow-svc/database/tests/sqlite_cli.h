// Test-only: the sqlite3 CLI and python3 as independent oracles, run as
// child processes through the C library's process pipes.
#pragma once

#include <cstdio>
#include <string>

namespace quill::testing {

// Runs a shell command and returns its standard output; fails the test
// (throws std::runtime_error) when it exits with an error.
std::string RunCommand(const std::string& command);

// The output of `sql` run by the sqlite3 CLI on a host file ("-batch",
// list mode, "|" between columns, one line per row).
std::string SqliteCli(const std::string& hostPath, const std::string& sql);

// A sqlite3 CLI child holding "BEGIN EXCLUSIVE" on a file until destroyed.
class SqliteLockHolder {
 public:
  explicit SqliteLockHolder(const std::string& hostPath);
  ~SqliteLockHolder();
  SqliteLockHolder(const SqliteLockHolder&) = delete;
  SqliteLockHolder& operator=(const SqliteLockHolder&) = delete;

 private:
  FILE* child_ = nullptr;
};

}  // namespace quill::testing
