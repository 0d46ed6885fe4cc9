// For tests only: runs a python3 oracle script of the source tree (Debian's
// /usr/bin/python3) over arguments and returns its output lines, one per
// argument, so a test can compare the project's code with python3's own
// implementation of the same thing. Needs QUILL_SOURCE_DIR (ctest sets it).
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quill::platform {

// `script` is relative to the source tree ("quillmarrow-platform/tests/x.py").
inline std::vector<std::string> AskPythonOracle(const std::string& script, const std::vector<std::string>& args) {
  const char* source = std::getenv("QUILL_SOURCE_DIR");
  if (source == nullptr) {
    ADD_FAILURE() << "QUILL_SOURCE_DIR is not set; run the test through ctest";
    return {};
  }
  std::string command = "/usr/bin/python3 '" + std::string(source) + "/" + script + "'";
  for (const std::string& arg : args) command += " '" + arg + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return {};
  }
  std::vector<std::string> lines;
  std::string line;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line.push_back(static_cast<char>(c));
    }
  }
  EXPECT_EQ(pclose(pipe), 0) << command;
  EXPECT_EQ(lines.size(), args.size());
  return lines;
}

}  // namespace quill::platform
