// A report package of 400 logs and dumps, 48 MiB in all, against zipping the
// same files in the same order at the same level with libzip alone, in the
// same run. The counter "ratio" is the package's time over libzip's: what the
// checks, the manifest and the descriptor-held streaming cost on top.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <chrono>
#include <fmt/format.h>
#include <random>
#include <string>
#include <vector>

#include "package/report_package.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "world_size.h"

namespace {

using quill::report::discovery::DiagnosticCategory;
using quill::report::discovery::DiscoveredFile;
using quill::report::discovery::DiscoveryResult;
using quill::report::discovery::FilePriority;

struct World {
  quill::platform::TestMachine machine;
  DiscoveryResult discovery;
  std::vector<std::string> host_paths;  // in package order

  World(int files, std::size_t total_bytes) {
    quill::platform::SetEnvironmentVariable(u"TMP", u"C:\\Temp");
    machine.MakeFolder(u"C:\\Logs");
    machine.MakeFolder(u"C:\\Dumps");
    std::mt19937 random(7);
    const std::size_t each = total_bytes / static_cast<std::size_t>(files);
    for (int i = 0; i < files; ++i) {
      const bool dump = i % 4 == 3;
      std::string content;
      content.reserve(each);
      while (content.size() < each) {
        if (dump) {
          content.push_back(static_cast<char>(random() % 16 == 0 ? random() : 0));
        } else {
          content += fmt::format("2026-12-17T10:{:02}:{:02}Z INFO quillsvc connection {} allowed\n", i % 60,
                                 content.size() % 60, random() % 100000);
        }
      }
      content.resize(each);
      const std::u16string path = quill::platform::Utf8ToUtf16(
          fmt::format("C:\\{}\\{}.{}", dump ? "Dumps" : "Logs", i, dump ? "dmp" : "log"));
      machine.WriteFile(path, content);
      // Distinct priorities in file order keep the package order the listing order.
      discovery.files.push_back(DiscoveredFile{
          path, fmt::format("{}/{:04}.{}", dump ? "dumps/ui" : "logs/ui", i, dump ? "dmp" : "log"),
          quill::platform::UnixSecondsToFileTime(1'700'000'000 - i),
          dump ? DiagnosticCategory::older_dumps : DiagnosticCategory::logs_and_settings,
          dump ? FilePriority::older_dump : FilePriority::older_log, std::nullopt});
    }
    // Package order: logs first (older_log), then dumps, each newest first.
    for (const int want_dump : {0, 1}) {
      for (const DiscoveredFile& file : discovery.files) {
        if ((file.priority == FilePriority::older_dump) == (want_dump == 1)) host_paths.push_back(machine.HostPath(file.path));
      }
    }
  }
};

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void ZipWithLibzipAlone(const World& world, const std::string& target) {
  int error = 0;
  zip_t* archive = zip_open(target.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  for (std::size_t i = 0; i < world.host_paths.size(); ++i) {
    zip_source_t* source = zip_source_file(archive, world.host_paths[i].c_str(), 0, -1);
    const zip_int64_t index = zip_file_add(archive, fmt::format("{}", i).c_str(), source, 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6);
  }
  zip_close(archive);
}

void BM_ReportPackageAgainstLibzip(benchmark::State& state) {
  const int files = quill::bench::WorldSize(400, 20);
  const std::size_t bytes = quill::bench::WorldSize<std::size_t>(48u << 20, 1u << 20) - 4096;
  World world(files, bytes);
  quill::report::package::ReportSelection selection{{true, false, false, true}};
  double package_seconds = 0;
  double libzip_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    auto result = quill::report::package::prepare_report_package(world.discovery, selection, "bench", {});
    package_seconds += Seconds(std::chrono::steady_clock::now() - start);
    auto* package = std::get_if<quill::report::package::ReportPackage>(&result);
    if (package == nullptr) {
      state.SkipWithError(std::get<std::string>(result).c_str());
      return;
    }
    if (package->files.size() != static_cast<std::size_t>(files)) state.SkipWithError("not every file was packed");
    quill::report::package::discard_package_files(*package);
    start = std::chrono::steady_clock::now();
    ZipWithLibzipAlone(world, world.machine.RootHostPath() + "/baseline.zip");
    libzip_seconds += Seconds(std::chrono::steady_clock::now() - start);
  }
  state.counters["package_s"] = package_seconds / static_cast<double>(state.iterations());
  state.counters["libzip_s"] = libzip_seconds / static_cast<double>(state.iterations());
  state.counters["ratio"] = libzip_seconds > 0 ? package_seconds / libzip_seconds : 0;
}
BENCHMARK(BM_ReportPackageAgainstLibzip)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
