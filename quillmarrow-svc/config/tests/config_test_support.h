// Small helpers shared by the configuration tests.
#pragma once

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>

#include "config/service_config.h"

namespace quill::testing {

// A file of config/tests/data, read whole.
inline std::string ReadTestData(std::string_view name) {
  const std::string path = std::string(QUILL_CONFIG_TEST_DATA) + "/" + std::string(name);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The defaults' text with one line replaced (or removed when `line` is empty).
inline std::string WithLine(std::string text, std::string_view key, std::string_view line) {
  const std::size_t start = text.find(std::string(key) + ":");
  if (start == std::string::npos) return text;
  const std::size_t end = text.find('\n', start);
  text.replace(start, end - start + 1, line.empty() ? std::string() : std::string(line) + "\n");
  return text;
}

}  // namespace quill::testing

namespace quill {

// Test failures show a record as its file text.
inline void PrintTo(const ServiceConfig& config, std::ostream* out) {
  *out << "\n" << ServiceConfig::Serialize(config);
}

}  // namespace quill
