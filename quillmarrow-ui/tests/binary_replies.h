// The service's binary replies for the client's tests: realtime snapshot
// pages written by the independent python3 generator
// (realtime_snapshot_gen.py; the test target defines QUILL_PYTHON and
// QUILL_SNAPSHOT_GENERATOR) and overview traffic frames ("QMOV").
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

namespace quill::ui_lib::testing {

using Pages = std::vector<std::vector<std::uint8_t>>;

// The snapshot time every generated page carries unless its spec says else.
inline constexpr std::uint64_t kSnapshotTime = 1'000'000'000'000;

// The pages the generator writes for each spec, from one run of it.
inline std::vector<Pages> PagesOfEach(std::vector<nlohmann::json> specs) {
  for (nlohmann::json& spec : specs) spec.emplace("snapshotTime", kSnapshotTime);
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  // Builds of other flavours may run the same test at the same time.
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                           std::string("-") + std::to_string(std::random_device{}());
  const std::filesystem::path specPath = folder / ("quillui-" + name + ".json");
  const std::string outPrefix = (folder / ("quillui-" + name)).string();
  std::ofstream(specPath) << nlohmann::json(specs).dump();
  const std::string command =
      std::string(QUILL_PYTHON) + " " + QUILL_SNAPSHOT_GENERATOR + " " + specPath.string() + " " + outPrefix;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<Pages> all;
  for (std::size_t index = 0; index < specs.size(); ++index) {
    const std::string outPath = outPrefix + "." + std::to_string(index);
    std::ifstream in(outPath, std::ios::binary);
    Pages pages;
    std::uint32_t length = 0;
    while (in.read(reinterpret_cast<char*>(&length), sizeof length)) {
      std::vector<std::uint8_t> page(length);
      in.read(reinterpret_cast<char*>(page.data()), length);
      pages.push_back(std::move(page));
    }
    all.push_back(std::move(pages));
    std::filesystem::remove(outPath);
  }
  std::filesystem::remove(specPath);
  return all;
}

// An overview traffic frame with `samples` zero samples; `length` overrides
// the buffer's size for frames of a wrong size.
inline std::vector<std::uint8_t> OverviewFrame(std::uint32_t flags, std::uint32_t samples, std::uint64_t firstSecond,
                                               std::size_t length = 0) {
  std::vector<std::uint8_t> frame(length != 0 ? length : 80 + 32 * samples);
  std::memcpy(frame.data(), "QMOV", 4);
  const auto put32 = [&](std::size_t at, std::uint32_t v) { std::memcpy(frame.data() + at, &v, 4); };
  put32(4, 1);
  const std::uint16_t headerSize = 80, series = 4;
  std::memcpy(frame.data() + 8, &headerSize, 2);
  std::memcpy(frame.data() + 10, &series, 2);
  put32(12, static_cast<std::uint32_t>(frame.size()));
  put32(16, flags);
  put32(20, samples);
  put32(24, 1);
  std::memcpy(frame.data() + 40, &firstSecond, 8);
  return frame;
}

}  // namespace quill::ui_lib::testing
