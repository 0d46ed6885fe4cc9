// The installation of an update: a 128 MiB signed installer downloaded from
// the loopback HTTPS peer (tests/e2e/https_peer.py), moved into place,
// verified (header, signature with revocation, publisher, version) and
// started, against the same bytes fetched by the HTTP facility into a file
// plus one libcrypto SHA-256 of that file. The smoke run of the test build
// uses 4 MiB.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "baseline_ratio.h"
#include "platform/files.h"
#include "updates/document_readers.h"
#include "updates/tests/update_peer_fixture.h"

namespace {

namespace updates = quill::ui_lib::updates;
namespace platform = quill::platform;

constexpr char16_t kBaselineFile[] = u"C:\\Users\\alice\\AppData\\Local\\baseline.bin";

std::size_t installer_size() { return std::getenv("QUILL_BENCH_SMOKE") != nullptr ? 4u << 20 : 128u << 20; }

// The machine, the peer and the signed installer, made once.
struct World {
  World() {
    const std::string installer = world.folder() + "/served.exe";
    std::string bytes = updates::read_host_file(updates::fixture_file("installer-1.4.2.0.exe"));
    // Past the image's sections the loader reads nothing: padding keeps it a valid installer.
    bytes.resize(installer_size(), '\0');
    std::ofstream(installer, std::ios::binary) << bytes;
    world.signers().SignHostFile(installer, platform::Signer::Leaf1);
    size = bytes.size();
    peer = world.start_peer({{"/Quillmarrow-1.4.2-x64.exe", {{"file", installer}}},
                             {"/Quillmarrow-1.4.2-x64.exe.p7s", {{"file", installer + ".p7s"}}}});
    release = *updates::parse_update_feed(updates::feed_json(updates::release_json("1.4.2", false))).value().latestStable;
  }
  updates::UpdatePeerWorld world;
  std::unique_ptr<updates::HttpsPeer> peer;
  updates::UpdateRelease release;
  std::size_t size = 0;
};

World& world() {
  static World instance;
  return instance;
}

void BM_DownloadVerifyAndStart(benchmark::State& state) {
  World& w = world();
  const updates::UpdateManager manager = w.world.create();
  for (auto _ : state) {
    {
      const updates::UpdateManager::StateGuard guard = manager.lock_state();
      guard->persisted.availableUpdate = w.release;
      guard->phase = updates::UpdatePhase::Available;
      guard->installerStarted = false;
    }
    const updates::UpdateStatus status = manager.download_and_install();
    if (status.phase != updates::UpdatePhase::AwaitingElevation) {
      state.SkipWithError(status.error.value_or("not started").c_str());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size));
}
BENCHMARK(BM_DownloadVerifyAndStart)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same bytes by the HTTP facility into a file, then one SHA-256 of it.
void BM_FetchToFileAndHash(benchmark::State& state) {
  World& w = world();
  const updates::UpdateManager manager = w.world.create();
  const std::optional<updates::WebUrl> url =
      updates::parse_absolute_url("https://downloads.quillmarrow.test/Quillmarrow-1.4.2-x64.exe");
  for (auto _ : state) {
    updates::HttpFetch fetch;
    if (updates::HttpFetch::start(manager.http_client(), *url, "application/octet-stream", {}, fetch)) {
      state.SkipWithError("fetch failed");
      break;
    }
    platform::WritableFile file;
    platform::OpenFileForWriting(kBaselineFile, platform::CreateDisposition::CreateAlways, file);
    for (std::string piece; !fetch.next_piece(piece) && !piece.empty();) file.Write(piece);
    file.Close();
    platform::ReadableFile read;
    platform::OpenFileForReading(kBaselineFile, platform::FileShare::All, read);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
    std::uint64_t hashed = 0;
    for (std::string piece; read.Read(1 << 20, piece) == platform::ERROR_SUCCESS && !piece.empty();) {
      EVP_DigestUpdate(context.get(), piece.data(), piece.size());
      hashed += piece.size();
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context.get(), digest, &length);
    benchmark::DoNotOptimize(digest);
    if (hashed != w.size) {
      state.SkipWithError("short fetch");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * w.size));
}
BENCHMARK(BM_FetchToFileAndHash)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  setenv("QUILL_SOURCE_DIR", QUILL_SOURCE_ROOT, 0);
  return quill::bench::RunWithRatios(argc, argv, {{"BM_DownloadVerifyAndStart/real_time", "BM_FetchToFileAndHash/real_time"}});
}
