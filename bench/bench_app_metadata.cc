// One full metadata round over 5,000 applications (3,000 plain programs,
// 1,500 services, 500 packaged applications, their programs mingw-built PE
// images with version and icon resources), and the resolver call of the ask
// intake's signed-program rule (RefreshApp with the signature check) made
// while such a round holds the resolve lock.
//
// Figures: the round's applications per second against the round's
// unavoidable database work alone (reading the work list and storing the
// same records in one transaction), and the intake call's rate while a
// round runs against the same call on an idle resolver.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "appinfo/app_metadata_resolver.h"
#include "baseline_ratio.h"
#include "common/service_log.h"
#include "database/app_db.h"
#include "database/observed_app.h"
#include "platform/machine_root_scope.h"
#include "platform/package_manager.h"
#include "platform/registry.h"
#include "platform/sid.h"
#include "platform/test_machine.h"
#include "platform/text.h"
#include "platform/windows_path.h"
#include "world_size.h"

namespace {

namespace p = quill::platform;

const int kPlain = quill::bench::WorldSize(3'000, 30);
const int kServices = quill::bench::WorldSize(1'500, 15);
const int kPackages = quill::bench::WorldSize(500, 5);
const int kApplications = kPlain + kServices + kPackages;
constexpr int kPrograms = 30;  // distinct images the plain programs and services share

std::string Fixture(const char* name) {
  std::ifstream file(std::string(QUILL_PE_FIXTURES) + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

std::u16string Number(int n) { return p::Utf8ToUtf16(std::to_string(n)); }

p::RegistryValue Sz(std::u16string text) {
  p::RegistryValue value;
  value.type = p::REG_SZ;
  value.text = std::move(text);
  return value;
}

// The machine, its files and packages, and a database of the applications.
class World {
 public:
  World() {
    p::Registry::Machine().Clear();
    machine_.MakeFolder(u"C:\\ProgramData\\Tallowmere\\Quillmarrow");
    const std::string program = Fixture("english.exe");
    for (int i = 0; i < kPrograms; ++i) Write(ProgramPath(i), program);
    std::vector<std::u16string> installed;
    for (int i = 0; i < kPackages; ++i) installed.push_back(InstallPackage(i));
    p::RegistryValue list;
    list.type = p::REG_MULTI_SZ;
    list.texts = installed;
    p::Registry::Machine().SetValue(p::RegistryRoot::LocalMachine, p::kPackageRepositoryKey,
                                    p::kInstalledPackagesValue, list);
    database_.Open();
    std::vector<quill::ObservedApp> apps;
    for (int i = 0; i < kPlain; ++i) {
      apps.push_back({0, 0, 0, u"", ProgramPath(i % kPrograms), u"S-1-5-21-100-200-300-" + Number(1000 + i)});
    }
    for (int i = 0; i < kServices; ++i) {
      apps.push_back({0, 0, 0, u"", ProgramPath(i % kPrograms), ServiceSid(i)});
    }
    for (int i = 0; i < kPackages; ++i) {
      apps.push_back({0, 0, 0, u"", PackageRoot(i) + u"\\notes.exe", PackageSid(i)});
    }
    database_.UpsertApps(apps);
    for (const quill::ObservedApp& app : apps) ids_.push_back(app.appId);
  }
  ~World() { p::Registry::Machine().Clear(); }

  quill::AppDb& Database() { return database_; }
  std::int64_t SomeId() const { return ids_[ids_.size() / 2]; }

 private:
  static std::u16string ProgramPath(int i) { return u"C:\\Programs\\Vendor" + Number(i) + u"\\tool" + Number(i) + u".exe"; }
  static std::u16string FullName(int i) {
    return u"Tallowmere.App" + Number(i) + u"_1.0.0." + Number(i % 100) + u"_x64__8wekyb3d8bbwe";
  }
  static std::u16string PackageRoot(int i) { return p::JoinWindowsPath(p::PackageRootFolder(), FullName(i)); }
  static std::u16string PackageSid(int i) { return u"S-1-15-2-1-2-3-4-5-6-" + Number(i); }
  static std::u16string ServiceSid(int i) { return p::DeriveServiceSid(u"TallowService" + Number(i)).ToText(); }

  void Write(std::u16string_view path, std::string_view bytes) {
    machine_.MakeFolder(p::WindowsParentPath(path));
    machine_.WriteFile(path, bytes);
  }

  std::u16string InstallPackage(int i) {
    const std::u16string root = PackageRoot(i);
    Write(root + u"\\AppxManifest.xml",
          "<Package><Identity Name=\"Tallowmere.App\" Publisher=\"CN=Tallowmere\" Version=\"1.0.0.0\"/>"
          "<Properties><DisplayName>Tallow App</DisplayName></Properties><Applications>"
          "<Application Id=\"App\" Executable=\"notes.exe\"/></Applications></Package>");
    Write(root + u"\\notes.exe", "MZ");
    const std::u16string key = std::u16string(p::kPackageRepositoryKey) + u"\\" + FullName(i);
    p::Registry& registry = p::Registry::Machine();
    registry.SetValue(p::RegistryRoot::LocalMachine, key, u"PackageRootFolder", Sz(root));
    registry.SetValue(p::RegistryRoot::LocalMachine, key, u"Publisher", Sz(u"CN=Tallowmere"));
    registry.SetValue(p::RegistryRoot::LocalMachine, key, u"SignatureKind", Sz(u"Store"));
    registry.SetValue(p::RegistryRoot::LocalMachine, key, u"AppContainerSid", Sz(PackageSid(i)));
    return FullName(i);
  }

  p::TestMachine machine_;
  quill::testing::MachineRootScope root_{machine_};
  quill::AppDb database_{u"C:\\ProgramData\\Tallowmere\\Quillmarrow"};
  std::vector<std::int64_t> ids_;
};

void BM_MetadataRound(benchmark::State& state) {
  World world;
  quill::AppMetadataResolver resolver(world.Database());
  resolver.RefreshMetadata(false);  // the first round renders every icon; later ones keep them
  std::size_t resolved = 0;
  for (auto _ : state) resolved += resolver.RefreshMetadata(false).size();
  state.counters["apps_per_second"] = benchmark::Counter(static_cast<double>(resolved), benchmark::Counter::kIsRate);
  state.counters["us_per_app"] =
      benchmark::Counter(static_cast<double>(resolved), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The round's database work alone: the work list read and the same records
// stored back in one transaction.
void BM_MetadataRoundStorage(benchmark::State& state) {
  World world;
  quill::AppMetadataResolver resolver(world.Database());
  resolver.RefreshMetadata(false);
  const std::vector<quill::AppMetadataRecord> stored = world.Database().GetAllAppMetadata(kApplications);
  std::size_t written = 0;
  for (auto _ : state) {
    const auto items = world.Database().GetAppsNeedingMetadata(kApplications, 4'102'444'800, "package-context-v1:", "v2:");
    world.Database().UpsertAppMetadata(stored);
    written += items.size();
  }
  state.counters["apps_per_second"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
}

// The intake's call on an idle resolver.
void BM_IntakeRefreshIdle(benchmark::State& state) {
  World world;
  quill::AppMetadataResolver resolver(world.Database());
  resolver.RefreshMetadata(false);
  for (auto _ : state) benchmark::DoNotOptimize(resolver.RefreshApp(world.SomeId(), true));
  state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// The same call made while a full round holds the resolve lock: it waits for
// the round to finish.
void BM_IntakeRefreshDuringRound(benchmark::State& state) {
  World world;
  quill::AppMetadataResolver resolver(world.Database());
  resolver.RefreshMetadata(false);
  for (auto _ : state) {
    state.PauseTiming();
    std::promise<void> roundHoldsLock;
    std::future<void> round = std::async(std::launch::async, [&] {
      std::unique_lock lock(resolver.ResolveLockForTesting());
      roundHoldsLock.set_value();
      lock.unlock();  // the round takes the lock again at once; the call queues behind it
      resolver.RefreshMetadata(false);
    });
    roundHoldsLock.get_future().wait();
    state.ResumeTiming();
    benchmark::DoNotOptimize(resolver.RefreshApp(world.SomeId(), true));
    state.PauseTiming();
    round.wait();
    state.ResumeTiming();
  }
  state.counters["calls_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_MetadataRound)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_MetadataRoundStorage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_IntakeRefreshIdle)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();
BENCHMARK(BM_IntakeRefreshDuringRound)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  const int result = quill::bench::RunWithRatios(
      argc, argv,
      {{"BM_MetadataRound/iterations:3/real_time", "BM_MetadataRoundStorage/iterations:3/real_time", "apps_per_second"},
       {"BM_IntakeRefreshDuringRound/iterations:3/real_time", "BM_IntakeRefreshIdle/iterations:20/real_time",
        "calls_per_second"}});
  quill::ServiceLog::Shutdown();
  return result;
}
