// The mingw-built PE images of the test build (pe_fixtures/), read from the
// build tree and placed on a test machine's drive.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

namespace quill::platform::testing {

inline std::string PeFixturePath(const std::string& name) { return std::string(QUILL_PE_FIXTURES) + "/" + name; }

inline std::string ReadPeFixture(const std::string& name) {
  std::ifstream file(PeFixturePath(name), std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

}  // namespace quill::platform::testing
