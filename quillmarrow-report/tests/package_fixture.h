// A machine with a temporary folder, files that discovery "found" on it, and
// the readers a package test checks an archive with.
#pragma once

#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "discovery/discovery_types.h"
#include "package/report_package.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "platform/windows_path.h"

namespace quill::report::package {

using discovery::DiagnosticCategory;
using discovery::DiscoveredFile;
using discovery::DiscoveryResult;
using discovery::FilePriority;
using discovery::Omission;

inline std::string Sha256(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) {
    static const char* kDigits = "0123456789abcdef";
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 15];
  }
  return hex;
}

class PackageTest : public ::testing::Test {
 protected:
  PackageTest() {
    saved_tmp_ = platform::GetEnvironmentVariable(u"TMP");
    platform::SetEnvironmentVariable(u"TMP", u"C:\\Temp");
  }
  ~PackageTest() override { platform::SetEnvironmentVariable(u"TMP", saved_tmp_); }

  // Writes the file and gives the record discovery would have made of it.
  DiscoveredFile Found(std::u16string_view path, std::string archive_path, std::string_view content,
                       DiagnosticCategory category = DiagnosticCategory::logs_and_settings,
                       FilePriority priority = FilePriority::newest_log, std::int64_t unix_seconds = 1'700'000'000) {
    const std::u16string folder = platform::WindowsParentPath(path);
    if (!machine_.Exists(folder)) machine_.MakeFolder(folder);
    machine_.WriteFile(path, content);
    return DiscoveredFile{std::u16string(path), std::move(archive_path), platform::UnixSecondsToFileTime(unix_seconds),
                          category, priority, std::nullopt};
  }

  static ReportSelection Select(bool logs, bool ui = false, bool bsod = false, bool older = false) {
    return ReportSelection{{logs, ui, bsod, older}};
  }

  static std::string ErrorOf(PackageOrError result) {
    if (auto* package = std::get_if<ReportPackage>(&result)) {
      discard_package_files(*package);
      return "(no error)";
    }
    return std::get<std::string>(result);
  }

  // The package, which the fixture discards at the end.
  const ReportPackage& Prepared(const DiscoveryResult& discovery, const ReportSelection& selection,
                                std::string description = "It broke.", std::optional<std::string> email = {}) {
    PackageOrError result = prepare_report_package(discovery, selection, std::move(description), std::move(email));
    if (auto* error = std::get_if<std::string>(&result)) ADD_FAILURE() << *error;
    auto* package = std::get_if<ReportPackage>(&result);
    packages_.push_back(package != nullptr ? std::move(*package) : ReportPackage{});
    return packages_.back();
  }

  // Lines of tests/report_zip_oracle.py about the archive.
  std::vector<std::string> Oracle(const ReportPackage& package) const {
    const char* source = std::getenv("QUILL_SOURCE_DIR");
    if (source == nullptr) {
      ADD_FAILURE() << "QUILL_SOURCE_DIR is not set; run the test through ctest";
      return {};
    }
    const std::string command = "/usr/bin/python3 '" + std::string(source) +
                                "/quillmarrow-report/tests/report_zip_oracle.py' '" +
                                machine_.HostPath(package.zip_path) + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::vector<std::string> lines;
    std::string line;
    for (int c; pipe != nullptr && (c = std::fgetc(pipe)) != EOF;) {
      if (c == '\n') {
        lines.push_back(std::move(line));
        line.clear();
      } else {
        line.push_back(static_cast<char>(c));
      }
    }
    EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << command;
    return lines;
  }

  // The folder that holds every report's own folder.
  static constexpr std::u16string_view kReportTemp = u"C:\\Temp\\Tallowmere\\Quillmarrow\\ReportTemp";

  void TearDown() override {
    for (const ReportPackage& package : packages_) {
      if (!package.zip_path.empty()) discard_package_files(package);
    }
  }

  platform::TestMachine machine_;
  std::deque<ReportPackage> packages_;  // references to them stay valid

 private:
  std::optional<std::u16string> saved_tmp_;
};

}  // namespace quill::report::package
