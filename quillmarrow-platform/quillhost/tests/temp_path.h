// A path under the system's temporary folder that no other test run uses,
// for a test's state folder or socket.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace quill::host {

inline std::string UniqueTempPath(const char* prefix) {
  std::random_device random;
  return (std::filesystem::temp_directory_path() / (prefix + std::to_string(random()))).string();
}

}  // namespace quill::host
