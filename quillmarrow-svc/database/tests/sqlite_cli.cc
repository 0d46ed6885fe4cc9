#include "database/tests/sqlite_cli.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace quill::testing {

namespace {

std::string Quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

std::string RunCommand(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) throw std::runtime_error("cannot start: " + command);
  std::string output;
  char buffer[4096];
  std::size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
  if (pclose(pipe) != 0) throw std::runtime_error("command failed: " + command + "\n" + output);
  return output;
}

std::string SqliteCli(const std::string& hostPath, const std::string& sql) {
  const std::filesystem::path script = std::filesystem::path(hostPath).parent_path() / "cli-input.sql";
  std::ofstream(script) << sql << "\n";
  const std::string output = RunCommand("sqlite3 -batch " + Quote(hostPath) + " < " + Quote(script.string()));
  std::filesystem::remove(script);
  return output;
}

SqliteLockHolder::SqliteLockHolder(const std::string& hostPath) {
  const std::filesystem::path marker = std::filesystem::path(hostPath).parent_path() / "lock-held";
  std::filesystem::remove(marker);
  child_ = popen(("sqlite3 -batch " + Quote(hostPath) + " > /dev/null").c_str(), "w");
  if (child_ == nullptr) throw std::runtime_error("cannot start sqlite3");
  // The marker appears once the lock is held.
  const std::string commands = "BEGIN EXCLUSIVE;\n.once " + marker.string() + "\nSELECT 1;\n";
  fputs(commands.c_str(), child_);
  fflush(child_);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!std::filesystem::exists(marker)) {
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("sqlite3 did not take the lock");
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

SqliteLockHolder::~SqliteLockHolder() {
  if (child_ != nullptr) pclose(child_);
}

}  // namespace quill::testing
